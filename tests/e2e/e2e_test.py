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


if __name__ == "__main__":
    if not qemu_available():
        print("SKIPPED: qemu-system-i386 not found; scripts/setup installs qemu-system-x86")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
