"""End-to-end boots: sfdisk images, the korvane installer, SeaBIOS in QEMU.

Run one group:  python3 e2e_test.py MenuTest
The environment names the programs under test (CTest sets it):
  KORVANE               the installer binary
  KORVANE_GUEST_SECTOR  the assembled guest_sector.asm
  KORVANE_CHAIN_SECTOR  the assembled chain_sector.asm
Exits with 77 (skipped) when qemu-system-i386 is not installed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402
from qemu_machine import Machine, qemu_available  # noqa: E402

SKIP = 77

BOOTING = "Booting from Hard Disk..."
FAT_MESSAGE = "This is not a bootable disk."


def guest_line(partition, date=None):
    """The pattern of the guest sector's line for a partition (and a date)."""
    pattern = r"^guest: partition %s, DL=80, date " % partition
    return pattern + (re.escape(date) if date else r"\d{4}-\d\d-\d\d") + "$"


# Scan codes that the menu's key table holds, by sendkey name.
SCAN_CODES = {
    "ret": 0x1C, "esc": 0x01, "0": 0x0B, "kp_0": 0x52, "spc": 0x39,
    "f4": 0x3E, "f3": 0x3D, "f2": 0x3C, "f1": 0x3B,
    "4": 0x05, "3": 0x04, "2": 0x03, "1": 0x02,
    "kp_4": 0x4B, "kp_3": 0x51, "kp_2": 0x50, "kp_1": 0x4F,
}


class E2ECase(unittest.TestCase):
    """A temporary directory and helpers for one test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.image = os.path.join(self.dir, "disk.img")
        with open(os.environ["KORVANE_GUEST_SECTOR"], "rb") as f:
            self.guest = f.read()

    def korvane(self, *args, expect_exit=0):
        result = subprocess.run([os.environ["KORVANE"], "--disk=" + self.image, *args],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, expect_exit, result.stdout + result.stderr)
        return result.stdout

    def boot(self, **kw):
        return Machine(self.image, **kw)

    def wait_for_menu(self, m, entries):
        """Waits until the last entry's line is on the screen; returns the menu lines."""
        m.wait_for(r"^  \d\. %s$" % re.escape(entries[-1]))
        return menu_lines(m.text())


def menu_lines(text):
    """The lines after SeaBIOS's boot line: the header and what follows."""
    lines = text.split("\n")
    return lines[lines.index(BOOTING) + 1:]


class HarnessTest(E2ECase):
    """The harness itself, on sectors of its own: the screen, the clock, the keys
    and an image's geometry as SeaBIOS sees it."""

    def test_screen_clock_and_keys_reach_the_guest(self):
        di.make_image(self.image, ["start=2048, size=8192, type=83"])
        sector = bytearray(self.guest)
        sector[di.GUEST_TAG_OFFSET] = ord("0")
        di.write_sector(self.image, 0, bytes(sector))
        with self.boot(rtc="1999-12-31T23:58:00") as m:
            m.wait_for(guest_line(0, "1999-12-31"))
            # The picture of the same screen (the README's are made this way):
            # 80x25 cells of 9x16 pixels, and the text drawn in it.
            picture = os.path.join(self.dir, "screen.ppm")
            m.screendump(picture)
            with open(picture, "rb") as f:
                ppm = f.read()
            self.assertTrue(ppm.startswith(b"P6\n720 400\n255\n"), ppm[:20])
            self.assertTrue(any(ppm[15:]), "the picture is black")
            for key in SCAN_CODES:
                m.sendkey(key)
            expected = " ".join("key=%02X" % code for code in SCAN_CODES.values())
            m.wait_for(re.escape(expected), flat=True)

    def test_partition_table_chs_names_the_partition_sector(self):
        # The table's CHS fields, as sfdisk wrote them, lead the BIOS to the
        # partition's first sector: the guest in 2, mkfs.fat's boot code in 1.
        di.make_image(self.image, [
            "start=2048, size=131072, type=c",
            "size=65536, type=83",
        ])
        di.put_fat(self.image, 1)
        di.put_guest(self.image, 2, self.guest)
        with open(os.environ["KORVANE_CHAIN_SECTOR"], "rb") as f:
            di.put_master_code(self.image, f.read())
        for active, expected in ((2, guest_line(2)), (1, re.escape(FAT_MESSAGE))):
            with self.subTest(active=active):
                di.set_bootable(self.image, active)
                with self.boot() as m:
                    m.wait_for(expected)


# -- the installer and the menu under SeaBIOS ---------------------------------

# Offsets in the menu sector that the scenarios read back.
Y2K_YEAR, Y2K_MONTH, MENU_NUMBER, BOOT_ORDER = 0x16A, 0x16B, 0x164, 0x16E
SHOWN = 0x8000
HEADER_NO_DEFAULT = "  \u25bc"


def order_words(sector):
    return [int.from_bytes(sector[BOOT_ORDER + 2 * i:BOOT_ORDER + 2 * i + 2], "little")
            for i in range(4)]


def order_word(partition, shown=True):
    return ((0x0778 + 16 * (partition - 1)) >> 1) | (SHOWN if shown else 0)


class MenuCase(E2ECase):
    """Images like a user's: a FAT32 file system made by mkfs.fat in 1, the
    guest sector in 2 and 3 (Linux, NTFS types), an empty extended partition
    in 4, partition 3 active as sfdisk left it."""

    TABLE = [
        "start=2048, size=131072, type=c",
        "size=65536, type=83",
        "size=65536, type=7, bootable",
        "size=65536, type=5",
    ]
    NAMES = ("/1:DOS", "/2:Linux", "/3:Windows")
    ENTRIES = ["DOS", "Linux", "Windows"]

    def make_disk(self, table=None, guests=(2, 3), fat=1):
        di.make_image(self.image, table or self.TABLE)
        if fat:
            di.put_fat(self.image, fat)
        for number in guests:
            di.put_guest(self.image, number, self.guest)
        self.layout = [(start, size) for start, size, _ in di.table_as_sfdisk_reads_it(self.image)]

    def assert_table(self, types):
        """sfdisk still reads the table it wrote, with these type bytes."""
        table = di.table_as_sfdisk_reads_it(self.image)
        self.assertEqual([(start, size) for start, size, _ in table], self.layout)
        self.assertEqual([int(t, 16) for _, _, t in table], types)
        self.assertEqual(di.system_types(di.read_sector(self.image))[:len(types)], types)

    def boot_entry(self, key, expected, entries=None, rtc="2005-06-15T12:00:00"):
        """One boot: waits for the menu, presses key, waits for the pattern.
        Returns the menu lines as they were before the key."""
        with self.boot(rtc=rtc) as m:
            menu = self.wait_for_menu(m, entries or self.ENTRIES)
            m.sendkey(key)
            m.wait_for(expected)
        return menu


class MenuTest(MenuCase):
    """What the screen shows, what starts, and what the boot leaves on disk."""

    def test_menu_text_then_the_fat_boot_sector_runs(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:2")
        self.assert_table([0x0C, 0x83, 0x07, 0x05])
        menu = self.boot_entry("1", re.escape(FAT_MESSAGE))
        self.assertEqual(menu, ["2 \u25bc", "  1. DOS", "  2. Linux", "  3. Windows"])

    def test_header_without_default_and_a_ten_character_name(self):
        self.make_disk()
        self.korvane("/3:Windows_XP_Pro", "/2:Linux", "/d-")
        with self.boot() as m:
            menu = self.wait_for_menu(m, ["Linux"])
        self.assertEqual(menu, [HEADER_NO_DEFAULT, "  1. Windows_XP", "  2. Linux"])

    def test_guest_gets_dl_80_and_a_repeated_boot_writes_nothing(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:1")
        installed = di.read_sector(self.image)
        self.boot_entry("2", guest_line(2, "2005-06-15"))
        first = di.read_sector(self.image)
        # The boot moved the active flag from 3 to 2 and wrote that back.
        self.assertEqual(di.boot_flags(installed)[:3], [0x00, 0x00, 0x80])
        self.assertEqual(di.boot_flags(first)[:3], [0x00, 0x80, 0x00])
        self.assertEqual(first[:0x1BE], installed[:0x1BE])
        self.assertEqual(chr(first[MENU_NUMBER]), "0")
        stamp = os.stat(self.image).st_mtime_ns
        self.boot_entry("2", guest_line(2, "2005-06-15"))
        self.assertEqual(di.read_sector(self.image), first)
        self.assertEqual(os.stat(self.image).st_mtime_ns, stamp, "the image was written")
        self.assert_table([0x0C, 0x83, 0x07, 0x05])

    def test_reinstalling_keeps_the_menu(self):
        # A second installer run on an installed disk changes only what it is told.
        self.make_disk()
        self.korvane(*self.NAMES, "/d:1")
        self.korvane("/2:Debian", "/t:30")
        self.boot_entry("3", guest_line(3), entries=["DOS", "Debian", "Windows"])
        self.assert_table([0x0C, 0x83, 0x07, 0x05])


class KeysTest(MenuCase):
    """Every key of the menu, on a menu whose positions are not the partition
    numbers: /o:4321 lists partition 4 first, and the default is position 3."""

    TABLE = [
        "start=2048, size=65536, type=c",
        "size=65536, type=83",
        "size=65536, type=7",
        "size=65536, type=b",
    ]
    ENTRIES = ["Four", "Three", "Two", "One"]

    def test_each_key_starts_its_position(self):
        self.make_disk(guests=(1, 2, 3, 4), fat=None)
        self.korvane("/1:One", "/2:Two", "/3:Three", "/4:Four", "/o:4321", "/d:3")
        cases = [("1", 4), ("f1", 4), ("kp_1", 4),
                 ("2", 3), ("f2", 3), ("kp_2", 3),
                 ("3", 2), ("f3", 2), ("kp_3", 2),
                 ("4", 1), ("f4", 1), ("kp_4", 1),
                 ("ret", 2), ("esc", 2), ("spc", 2), ("0", 2), ("kp_0", 2)]
        for key, partition in cases:
            with self.subTest(key=key):
                menu = self.boot_entry(key, guest_line(partition))
                self.assertEqual(menu, ["3 \u25bc", "  1. Four", "  2. Three", "  3. Two", "  4. One"])
                self.assertEqual(di.boot_flags(di.read_sector(self.image)),
                                 [0x80 if n == partition else 0 for n in range(1, 5)])
        self.assert_table([0x0C, 0x83, 0x07, 0x0B])

    def test_keys_outside_the_table_and_unlisted_positions_are_refused(self):
        self.make_disk(guests=(1, 2, 3, 4), fat=None)
        self.korvane("/2:Two", "/1:One", "/d-")
        with self.boot() as m:
            self.wait_for_menu(m, ["One"])
            for key in ("a", "3", "f4", "kp_3", "ret", "0"):
                m.sendkey(key)
            screen = m.hold(1.0)
            self.assertNotIn("guest:", screen)
            m.sendkey("kp_2")
            m.wait_for(guest_line(1))


class TimeoutTest(MenuCase):
    """The timed wait: to the default, past it without one, ended by a key."""

    def test_timeout_starts_the_default(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:3", "/t:2")
        with self.boot() as m:
            self.wait_for_menu(m, self.ENTRIES)
            self.assertNotIn("guest:", m.hold(0.5))
            m.wait_for(guest_line(3), timeout=15)

    def test_timeout_without_default_waits_for_a_key(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d-", "/t:1")
        with self.boot() as m:
            self.wait_for_menu(m, self.ENTRIES)
            self.assertNotIn("guest:", m.hold(2.5))
            m.sendkey("2")
            m.wait_for(guest_line(2))

    def test_any_key_ends_the_timed_wait(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:2", "/t:1")
        with self.boot() as m:
            self.wait_for_menu(m, self.ENTRIES)
            m.sendkey("a")
            self.assertNotIn("guest:", m.hold(2.5))
            m.sendkey("esc")
            m.wait_for(guest_line(2))


class HidingTest(MenuCase):
    """Hide sets, the active flag and entries whose type changed, read back
    from sector 0 after the guest wrote it."""

    def test_hide_on_one_boot_unhide_on_the_next(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/1-23", "/2-3", "/d:1")
        self.assert_table([0x0C, 0x83, 0x07, 0x05])
        steps = [
            # key, what starts, types after the boot, active flags after it
            ("1", re.escape(FAT_MESSAGE), [0x0C, 0x10, 0x17, 0x05], [0x80, 0, 0]),
            ("2", guest_line(2), [0x0C, 0x83, 0x17, 0x05], [0, 0x80, 0]),
            ("3", guest_line(3), [0x0C, 0x83, 0x07, 0x05], [0, 0, 0x80]),
        ]
        for key, expected, types, flags in steps:
            with self.subTest(key=key):
                # Hidden partitions are unhidden before the menu: all three are listed.
                self.boot_entry(key, expected)
                self.assert_table(types)
                self.assertEqual(di.boot_flags(di.read_sector(self.image))[:3], flags)

    def test_entry_dropped_after_its_type_changed(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:1")
        di.set_type(self.image, 2, "b")
        menu = self.boot_entry("1", re.escape(FAT_MESSAGE), entries=["Windows"])
        self.assertNotIn("Linux", "\n".join(menu))
        self.assertEqual(len(menu), 3, menu)
        after = di.read_sector(self.image)
        self.assertEqual(order_words(after)[:3],
                         [order_word(1), order_word(2, shown=False), order_word(3)])
        self.assert_table([0x0C, 0x0B, 0x07, 0x05])
        # The entry stays out of the menu; the boot after changes nothing.
        menu = self.boot_entry("1", re.escape(FAT_MESSAGE), entries=["Windows"])
        self.assertNotIn("Linux", "\n".join(menu))
        self.assertEqual(di.read_sector(self.image), after)


class Y2KTest(MenuCase):
    """The clock's year kept by the menu sector, seen from inside the guest."""

    def test_year_advances_when_the_month_rolls_over(self):
        self.make_disk()
        self.korvane(*self.NAMES, "/d:2", "/y:2005")
        boots = [
            # clock at power-on, date the guest reads, y2k_year and y2k_month
            # after the boot, and whether the boot had to write sector 0
            ("1999-12-20T10:00:00", "2005-12-20", 0x05, 0x12, True),
            ("1999-01-05T10:00:00", "2006-01-05", 0x06, 0x01, True),
            ("2006-01-07T10:00:00", "2006-01-07", 0x06, 0x01, False),
            ("1980-03-01T10:00:00", "2006-03-01", 0x06, 0x03, True),
        ]
        for rtc, date, year, month, writes in boots:
            with self.subTest(rtc=rtc):
                before = di.read_sector(self.image)
                stamp = os.stat(self.image).st_mtime_ns
                self.boot_entry("ret", guest_line(2, date), rtc=rtc)
                after = di.read_sector(self.image)
                self.assertEqual((after[Y2K_YEAR], after[Y2K_MONTH]), (year, month))
                self.assertEqual(after != before, writes)
                self.assertEqual(os.stat(self.image).st_mtime_ns != stamp, writes)
        self.assert_table([0x0C, 0x83, 0x07, 0x05])


class FailureTest(MenuCase):
    """The two failures that end a boot in a message and a halt."""

    def test_partition_without_boot_signature_shows_bang_x(self):
        self.make_disk(guests=(2,))
        self.korvane(*self.NAMES, "/d:1")
        with self.boot() as m:
            self.wait_for_menu(m, self.ENTRIES)
            m.sendkey("3")
            m.wait_for(r"^  3\. Windows\n!x$")
            self.assertTrue(m.hold(0.5).endswith("  3. Windows\n!x"))

    def test_unreadable_partition_sector_shows_rd(self):
        # Without translation the BIOS has 16 heads: the CHS address that
        # sfdisk wrote for partition 2, with a head above 15, is one it
        # refuses to read.
        self.make_disk()
        self.korvane(*self.NAMES, "/d:1")
        with self.boot(translation="none") as m:
            self.wait_for_menu(m, self.ENTRIES)
            m.sendkey("2")
            m.wait_for(r"^  3\. Windows\nRd$")


if __name__ == "__main__":
    if not qemu_available():
        print("SKIPPED: qemu-system-i386 not found; scripts/setup installs qemu-system-x86")
        sys.exit(SKIP)
    program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:], exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and result.testsRun <= len(result.skipped):
        print("SKIPPED: " + result.skipped[0][1])
        sys.exit(SKIP)
