# SPDX-License-Identifier: MIT
"""Emulators' images under the emulator that opens them: the menu installed
through QEMU's block layer boots under QEMU with SeaBIOS, which opens the
format itself, and the way back gives the image its sector 0 again.

Each format's image is made from a raw one with qemu-img convert; the raw
one goes through the same commands and boots, and the two are held against
each other with qemu-img compare at the end.

Environment (CTest sets it): KORVANE, KORVANE_GUEST_SECTOR.
Exits with 77 (skipped) when QEMU or qemu-img is not installed.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402
from qemu_machine import Machine, qemu_available  # noqa: E402

SKIP = 77
QEMU_IMG = shutil.which("qemu-img")

# What is made, qemu-img convert's options, and QEMU's name of the format.
FORMATS = [
    ("qcow2", ["-O", "qcow2"], "qcow2"),
    ("vdi", ["-O", "vdi"], "vdi"),
    ("vmdk_monolithic_sparse", ["-O", "vmdk", "-o", "subformat=monolithicSparse"], "vmdk"),
    ("vhd_fixed", ["-O", "vpc", "-o", "subformat=fixed"], "vpc"),
    ("vhd_dynamic", ["-O", "vpc", "-o", "subformat=dynamic"], "vpc"),
    ("vhdx", ["-O", "vhdx"], "vhdx"),
]
NAMES = ["DOS", "LINUX"]


def guest_line(partition):
    return r"^guest: partition %d, DL=80, date \d{4}-\d\d-\d\d$" % partition


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


class ImageFormatsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-formats-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.state = os.path.join(self.dir, "state")
        with open(os.environ["KORVANE_GUEST_SECTOR"], "rb") as f:
            self.guest = f.read()
        self.raw = os.path.join(self.dir, "raw.img")
        di.make_image(self.raw, ["start=2048, size=8192, type=83", "size=8192, type=83"])
        for number in (1, 2):
            di.put_guest(self.raw, number, self.guest)
        # Partition 1 active, so that the uninstall makes none active.
        di.set_bootable(self.raw, 1)
        self.original = di.read_sector(self.raw, 0)

    def korvane(self, image, *args, expect_exit=0):
        env = dict(os.environ, XDG_STATE_HOME=self.state)
        result = subprocess.run([os.environ["KORVANE"], "--disk=" + image, *args],
                                capture_output=True, text=True, timeout=30, env=env)
        self.assertEqual(expect_exit, result.returncode, result.stdout + result.stderr)
        return result.stderr

    def convert(self, options):
        image = os.path.join(self.dir, "disk.image")
        subprocess.run([QEMU_IMG, "convert", "-q", "-f", "raw", *options, self.raw, image], check=True)
        return image

    def sector0(self, image, fmt):
        """Sector 0 as QEMU reads it from the image."""
        out = os.path.join(self.dir, "sector0.bin")
        subprocess.run([QEMU_IMG, "dd", "-f", fmt, "-O", "raw", "if=" + image, "of=" + out, "bs=512",
                        "count=1"], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()

    def check_format(self, options, fmt):
        image = self.convert(options)
        backups = {}
        for path, path_format in ((image, fmt), (self.raw, "raw")):
            err = self.korvane(path, "/1:%s" % NAMES[0], "/2:%s" % NAMES[1])
            backups[path] = re.search(r"is saved in (\S+)", err).group(1)
            # The key of the active partition, which keeps the boot flags
            # as they were: a restore of all 512 bytes then takes the table.
            with Machine(path, image_format=path_format) as m:
                m.wait_for(r"^  2\. %s$" % NAMES[1])
                m.sendkey("1")
                m.wait_for(guest_line(1))
                m.quit()
            self.korvane(path, "--uninstall")
            self.korvane(path, "--restore-all=" + backups[path])
        self.assertEqual(self.original, self.sector0(image, fmt))
        self.assertEqual(self.original, di.read_sector(self.raw, 0))
        compare = subprocess.run([QEMU_IMG, "compare", "-f", fmt, "-F", "raw", image, self.raw],
                                 capture_output=True, text=True)
        self.assertEqual(0, compare.returncode, compare.stdout + compare.stderr)
        if fmt != "vpc":  # QEMU has no check of VHD
            check = subprocess.run([QEMU_IMG, "check", "-f", fmt, image], capture_output=True, text=True)
            self.assertEqual(0, check.returncode, check.stdout + check.stderr)

    def test_an_image_the_emulator_runs_is_left_alone(self):
        image = self.convert(["-O", "qcow2"])
        # Up with its monitor, QEMU has the image open and locked.
        with Machine(image, image_format="qcow2") as m:
            before = file_digest(image)
            err = self.korvane(image, "/1:DOS", expect_exit=5)
            self.assertEqual("korvane: %s: in use by another program (Failed to get \"write\" lock); "
                             "nothing written\n" % image, err)
            self.assertEqual(before, file_digest(image))
            m.quit()
        self.assertEqual(self.original, self.sector0(image, "qcow2"))


def _row_test(options, fmt):
    return lambda self: self.check_format(options, fmt)


for _name, _options, _fmt in FORMATS:
    setattr(ImageFormatsTest, "test_" + _name, _row_test(_options, _fmt))


if __name__ == "__main__":
    if not qemu_available() or QEMU_IMG is None:
        print("skipped: needs qemu-system-i386 and qemu-img")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
