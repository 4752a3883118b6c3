"""Boots after the way back and forward: an uninstalled disk starts its
active partition through the standard boot record, and a rescan makes a
partition that a partitioning tool changed or added bootable from the menu.

Run one group:  python3 way_back_boot_test.py UninstallBootTest
The environment is e2e_test.py's (CTest sets it). Exits with 77 (skipped)
when qemu-system-i386 is not installed.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402
from e2e_test import QEMU_MISSING, E2ECase, guest_line, main  # noqa: E402
from qemu_machine import qemu_available  # noqa: E402

START_LBA = 8  # partition_entry field: the first sector's linear address


def sfdisk(*args, stdin=None):
    di._run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", *args], stdin=stdin)


class UninstallBootTest(E2ECase):
    """foreign sector -> install -> uninstall, then a boot: the standard
    record finds the active partition and starts it."""

    def uninstall_and_boot(self, active):
        self.korvane("/1:Linux", "/2:Other", "/d:1")
        self.korvane("--uninstall")
        with self.boot() as m:
            m.wait_for(guest_line(active))

    def test_by_chs_on_a_small_image(self):
        # A table whose linear start fields are 0 leaves the record nothing
        # but the CHS address, which SeaBIOS's 255 heads match.
        di.make_image(self.image, ["start=2048, size=65536, type=83",
                                   "size=65536, type=83, bootable"])
        for number in (1, 2):
            di.put_guest(self.image, number, self.guest)
        sector = bytearray(di.read_sector(self.image))
        for number in (1, 2):
            field = 0x1BE + 16 * (number - 1) + START_LBA
            sector[field:field + 4] = bytes(4)
        di.write_sector(self.image, 0, bytes(sector))
        self.uninstall_and_boot(2)

    def test_by_lba_beyond_8_gib(self):
        di.make_image(self.image, ["start=2048, size=65536, type=83",
                                   "start=20000000, size=65536, type=83, bootable"],
                      size=16 << 30)
        for number in (1, 2):
            di.put_guest(self.image, number, self.guest)
        entry = di.partition_entry(di.read_sector(self.image), 2)
        self.assertEqual(bytes([0xFE, 0xFF, 0xFF]), entry[1:4], "CHS cannot reach it")
        self.uninstall_and_boot(2)


class RescanBootTest(E2ECase):
    """A partition changed or added by sfdisk is not bootable from the menu
    until a rescan records it; after it, the menu starts it."""

    def test_after_part_type(self):
        di.make_image(self.image, ["start=2048, size=65536, type=83",
                                   "size=65536, type=83"])
        for number in (1, 2):
            di.put_guest(self.image, number, self.guest)
        self.korvane("/1:One", "/2:Two", "/d:1")
        sfdisk("--part-type", self.image, "2", "7")
        self.korvane("--rescan")
        with self.boot() as m:
            self.wait_for_menu(m, ["One", "Two"])
            m.sendkey("2")
            m.wait_for(guest_line(2))

    def test_after_append(self):
        di.make_image(self.image, ["start=2048, size=65536, type=83"])
        di.put_guest(self.image, 1, self.guest)
        self.korvane("/1:One", "/d:1")
        sfdisk("--append", self.image, stdin="size=65536, type=c\n")
        di.put_guest(self.image, 2, self.guest)
        out = self.korvane("--rescan", "/2:New")
        self.assertRegex(out, r"2   DOS FAT32 \(0x0C\)")
        with self.boot() as m:
            menu = self.wait_for_menu(m, ["One", "New"])
            self.assertEqual(["  1. One", "  2. New"], menu[1:])
            m.sendkey("2")
            m.wait_for(guest_line(2))


if __name__ == "__main__":
    main(qemu_available(), QEMU_MISSING)
