# SPDX-License-Identifier: MIT
"""Real boot loaders started through the menu, under QEMU with SeaBIOS.

Run one group:  python3 loaders_test.py SyslinuxTest
Besides e2e_test.py's environment:
  KORVANE_LOADER_IMAGES  the directory that loader_images.py filled
Each case copies an image (sparse) and installs the menu on the copy. A case
passes only when the loader prints the line of its own configuration,
which it can only do once it found its files on its partition.
Exits with 77 (skipped) when QEMU or every image of the group is missing.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402
import e2e_test as e2e  # noqa: E402
import loader_images as li  # noqa: E402
from qemu_machine import qemu_available  # noqa: E402

KERNEL_QEMU = "qemu-system-x86_64"


class LoaderCase(e2e.E2ECase):
    """A copy of one of loader_images.py's images as this case's disk."""

    IMAGE = None

    def setUp(self):
        super().setUp()
        directory = os.environ["KORVANE_LOADER_IMAGES"]
        source = os.path.join(directory, self.IMAGE + ".img")
        if not os.path.exists(source):
            try:
                with open(os.path.join(directory, self.IMAGE + ".skip")) as f:
                    reason = f.read().strip()
            except OSError:
                reason = "%s not made (run loader_images.py)" % source
            self.skipTest(reason)
        subprocess.run(["cp", "--sparse=always", source, self.image], check=True)
        self.table = di.table_as_sfdisk_reads_it(self.image)

    def line(self, number):
        return re.escape(li.LINES[(self.IMAGE, number)])

    def boot_and_check(self, key, pattern, types, flags):
        """One power-on: the menu, key, the loader's text; then sector 0 as
        the boot left it: this table with these types and active flags, and
        the menu sector's own bytes as installed."""
        installed = di.read_sector(self.image)
        with self.boot() as m:
            m.wait_for(r"^  1\. ")
            m.sendkey(key)
            m.wait_for(pattern, timeout=20)
        after = di.read_sector(self.image)
        self.assertEqual(di.system_types(after), types)
        self.assertEqual(di.boot_flags(after), flags)
        self.assertEqual(after[:e2e.layout.MENU_NUMBER], installed[:e2e.layout.MENU_NUMBER])
        self.assertEqual([(start, size) for start, size, _ in di.table_as_sfdisk_reads_it(self.image)],
                         [(start, size) for start, size, _ in self.table])
        return after


class SyslinuxTest(LoaderCase):
    """syslinux on FAT16 and FAT32, its boot sector's hidden-sectors field set
    to the partition's start and left 0. With it 0, syslinux finds its
    partition only through DS:SI, the partition entry the menu hands over."""

    IMAGE = "syslinux"

    ROWS = [
        # key, partition, hidden-sectors field
        ("1", 1, "start"), ("2", 2, "start"), ("3", 3, 0), ("4", 4, 0),
    ]

    def boot_each(self, *options):
        for _, number, hidden in self.ROWS:
            expected = di.partition_start(self.image, number) if hidden == "start" else 0
            self.assertEqual(li.hidden_sectors(self.image, number), expected)
        self.korvane(*options, "/1:FAT16", "/2:FAT32", "/3:FAT16_h0", "/4:FAT32_h0", "/d:1")
        for key, number, hidden in self.ROWS:
            with self.subTest(partition=number, hidden=hidden):
                self.boot_and_check(key, self.line(number), [0x06, 0x0C, 0x06, 0x0C],
                                    [0x80 if n == number else 0 for n in range(1, 5)])

    def test_each_partition_boots_its_own_syslinux(self):
        self.boot_each()

    def test_the_lba_edition_hands_over_the_entry_too(self):
        self.boot_each("--edition=lba")


class GrubTest(LoaderCase):
    """GRUB 2 installed onto partition 2, its files on partition 3: its menu
    with the configuration's entry."""

    IMAGE = "grub"

    def test_grub_shows_its_menu_entry(self):
        self.korvane("/1:Syslinux", "/2:GRUB", "/o:2", "/d:1")
        self.boot_and_check("ret", self.line(2), [0x06, 0x83, 0x83, 0], [0, 0x80, 0, 0])


class TwoLoadersTest(LoaderCase):
    """syslinux in 1 and GRUB in 2, each hiding the other while it runs, booted
    in turn over several power-ons."""

    IMAGE = "grub"

    def test_two_loaders_in_turn_with_hide_sets(self):
        self.korvane("/1:Syslinux", "/2:GRUB", "/1-2", "/2-1", "/d:1")
        steps = [
            # key, what starts, types and active flags after the boot
            ("1", self.line(1), [0x06, 0x10, 0x83, 0], [0x80, 0, 0, 0]),
            ("2", self.line(2), [0x16, 0x83, 0x83, 0], [0, 0x80, 0, 0]),
            ("2", self.line(2), [0x16, 0x83, 0x83, 0], [0, 0x80, 0, 0]),
            ("1", self.line(1), [0x06, 0x10, 0x83, 0], [0x80, 0, 0, 0]),
        ]
        before = None
        for power_on, (key, pattern, types, flags) in enumerate(steps, 1):
            with self.subTest(power_on=power_on, key=key):
                stamp = os.stat(self.image).st_mtime_ns
                after = self.boot_and_check(key, pattern, types, flags)
                # The third boot repeats the second: nothing to write.
                if after == before:
                    self.assertEqual(os.stat(self.image).st_mtime_ns, stamp, "sector 0 written")
                before = after


class KernelTest(LoaderCase):
    """Debian's kernel through syslinux, up to its own init (busybox from the
    initramfs), which reports on the serial console with the command line
    that syslinux passed."""

    IMAGE = "kernel"

    def boot(self, **kw):
        return super().boot(qemu=KERNEL_QEMU, memory_mb=256, serial=True,
                            run_limit=120.0, **kw)

    def test_kernel_reaches_its_init(self):
        self.korvane("/1:Linux", "/d:1")
        with self.boot() as m:
            m.wait_for(r"^  1\. Linux$")
            m.sendkey("1")
            m.wait_for(self.line(1))
            found = m.wait_for_serial(re.escape(li.INIT_LINE) + r", kernel (\S+), command line: (.*)$",
                                      timeout=90)
            serial = m.serial_text()
        self.assertIn("Linux version " + found.group(1), serial)
        self.assertIn(li.KERNEL_MARKER, found.group(2).split())


if __name__ == "__main__":
    e2e.main(qemu_available(), e2e.QEMU_MISSING)
