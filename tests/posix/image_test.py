# SPDX-License-Identifier: MIT
"""Emulators' disk images: a container is never taken for a raw disk, and a
fixed VHD is the raw disk in front of its footer.

Usage: image_test.py PATH_TO_KORVANE

The images come from qemu-img where it makes them, and from a few bytes
written here where it does not (Bochs, VMDK version 3, a differencing VHD).
"""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import posix_tools as tools
from posix_tools import MIB, SECTOR, blank, digest, sector0, sfdisk

QEMU_IMG = shutil.which("qemu-img")


def make_raw(path):
    blank(path, 16 * MIB)
    sfdisk(path, "label: dos\nlabel-id: 0x4b320027\nstart=2048, size=10240, type=c\nsize=10240, type=83\n")


def converted(fmt, *options):
    """A maker of the raw image converted by qemu-img to `fmt`."""
    def make(path):
        raw = path + ".raw"
        make_raw(raw)
        subprocess.run([QEMU_IMG, "convert", "-q", "-f", "raw", "-O", fmt, *options, raw, path], check=True)
        os.unlink(raw)
    return make


def patched(make, offset, data):
    """`make`'s image with `data` written at `offset`."""
    def make_patched(path):
        make(path)
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(data)
    return make_patched


def bochs(subtype):
    """A Bochs redolog header (the growing image is one too) over 16 MiB."""
    def make(path):
        header = bytearray(512)
        for offset, field in ((0, b"Bochs Virtual HD Image"), (32, b"Redolog"), (48, subtype)):
            header[offset:offset + len(field)] = field
        # version 2, header size, catalog entries, bitmap and extent sizes, disk size
        struct.pack_into("<IIIII4xQ", header, 64, 0x00020000, 512, 512, 1, 32768, 16 * MIB)
        with open(path, "wb") as f:
            f.write(header + b"\xff" * 2048)
    return make


def cowd(path):
    """A VMDK version 3 sparse extent's first sector."""
    header = bytearray(2048)
    header[0:4] = b"COWD"
    struct.pack_into("<II", header, 4, 1, 3)
    with open(path, "wb") as f:
        f.write(header)


def bare_descriptor(path):
    """A VMDK text descriptor without its comment line, shorter than a sector."""
    with open(path, "w") as f:
        f.write('version=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType="monolithicFlat"\n\n'
                'RW 32768 FLAT "d-flat.vmdk" 0\n')


def flat_descriptor(path):
    """qemu-img's monolithicFlat: the descriptor named, its data beside it."""
    converted("vmdk", "-o", "subformat=monolithicFlat")(path)


# What is made, and the words that name it in the refusal.
CONTAINERS = [
    ("qcow2", converted("qcow2"), b"a qcow2 image"),
    ("qcow", converted("qcow"), b"a qcow image (version 1)"),
    ("QED", converted("qed"), b"a QED image"),
    ("VDI", converted("vdi"), b"a VDI image"),
    ("VMDK monolithicSparse", converted("vmdk"), b"a VMDK sparse extent"),
    ("VMDK streamOptimized", converted("vmdk", "-o", "subformat=streamOptimized"), b"a VMDK sparse extent"),
    ("VMDK version 3", cowd, b"a VMDK sparse extent (version 3)"),
    ("VMDK descriptor", flat_descriptor, b"a VMDK text descriptor"),
    ("VMDK descriptor, no comment", bare_descriptor, b"a VMDK text descriptor"),
    ("VHD dynamic", converted("vpc"), b"a dynamic VHD image"),
    # A differencing image is a dynamic one with another disk type.
    ("VHD differencing", patched(converted("vpc"), 60, struct.pack(">I", 4)), b"a differencing VHD image"),
    # Its copy in front lost, the footer at the end still says what it is.
    ("VHD dynamic, front copy lost", patched(converted("vpc"), 0, b"\0" * 512),
     b"a VHD image whose first footer copy is damaged"),
    ("VHDX", converted("vhdx"), b"a VHDX image"),
    ("Parallels", converted("parallels"), b"a Parallels image"),
    ("Bochs growing", bochs(b"Growing"), b"a Bochs growing image"),
    ("Bochs redolog", bochs(b"Undoable"), b"a Bochs redolog image"),
]


@unittest.skipUnless(QEMU_IMG, "needs qemu-img (Debian's qemu-utils)")
class Images(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-images-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.state = os.path.join(os.environ["XDG_STATE_HOME"], "korvane")

    def backups(self):
        return sorted(os.listdir(self.state)) if os.path.isdir(self.state) else []

    def test_a_container_is_refused_whatever_the_run(self):
        for label, make, words in CONTAINERS:
            with self.subTest(label):
                path = os.path.join(self.dir, "d.img")
                make(path)
                before = digest(path)
                backups = self.backups()
                line = (b"korvane: " + path.encode() + b": holds " + words +
                        b", not a raw disk: its header lies where sector 0 would be; nothing written\n")
                for args in (["/1:DOS", "/2:LINUX", "/t:3"], ["--force", "/1:SYS"], ["--force", "--uninstall"],
                             ["--force", "--restore-all=" + path], []):
                    rc, out, err = tools.run("--disk=" + path, *args)
                    self.assertEqual((4, b"", line), (rc, out, err), args)
                rc, out, _ = tools.run("--disk=" + path, "--json", "--force", "/1:SYS")
                document = json.loads(out)
                self.assertEqual((4, False), (rc, document["written"]))
                self.assertIsNone(document["image"]["virtual_size"])
                self.assertEqual(before, digest(path))
                self.assertEqual(backups, self.backups())
                for name in os.listdir(self.dir):
                    os.unlink(os.path.join(self.dir, name))

    def test_a_fixed_vhd_is_the_disk_in_front_of_its_footer(self):
        raw = os.path.join(self.dir, "raw.img")
        vhd = os.path.join(self.dir, "fixed.vhd")
        make_raw(raw)
        subprocess.run([QEMU_IMG, "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=fixed", raw, vhd],
                       check=True)
        size = os.path.getsize(vhd)
        with open(vhd, "rb") as f:
            f.seek(size - SECTOR)
            footer = f.read()
        # The raw copy as long as the VHD's data, which qemu-img rounds up
        # to its geometry.
        os.truncate(raw, size - SECTOR)
        for args in (["/1:DOS", "/2:LINUX", "/t:3"], ["--uninstall"]):
            for path in (raw, vhd):
                rc, _, err = tools.run("--disk=" + path, *args)
                self.assertEqual(0, rc, err)
        rc, out, _ = tools.run("--disk=" + vhd, "--json")
        self.assertEqual(0, rc)
        self.assertEqual({"format": "vpc", "description": "a fixed VHD image", "virtual_size": size - SECTOR},
                         json.loads(out)["image"])
        with open(vhd, "rb") as f:
            f.seek(size - SECTOR)
            self.assertEqual(footer, f.read())
        self.assertEqual(sector0(raw), sector0(vhd))
        compare = subprocess.run([QEMU_IMG, "compare", "-q", "-f", "vpc", "-F", "raw", vhd, raw])
        self.assertEqual(0, compare.returncode)


if __name__ == "__main__":
    tools.start()
    unittest.main(verbosity=1)
