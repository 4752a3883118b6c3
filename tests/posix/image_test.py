# SPDX-License-Identifier: MIT
"""Emulators' disk images: a container is never taken for a raw disk, and a
fixed VHD is the raw disk in front of its footer.

Usage: image_test.py PATH_TO_KORVANE

The images come from qemu-img where it makes them, and from a few bytes
written here where it does not (Bochs, VMDK version 3, a differencing VHD).
"""
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import posix_tools as tools
from posix_tools import MIB, SECTOR, blank, digest, sector0, sfdisk

QEMU_IMG = shutil.which("qemu-img")
BACKUP_NAME = re.compile(rb"sector0-[^ ]*?\.bin")


def make_raw(path):
    blank(path, 16 * MIB)
    sfdisk(path, "label: dos\nlabel-id: 0x4b320027\nstart=2048, size=10240, type=c, bootable\n"
                 "size=10240, type=83\n")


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


def superfloppy(path):
    """FAT32 on the whole disk, its boot sector the disk's sector 0, in a qcow2."""
    raw = path + ".raw"
    blank(raw, 64 * MIB)
    subprocess.run(["mkfs.fat", "-F", "32", "-i", "4B320027", raw], check=True, capture_output=True)
    subprocess.run([QEMU_IMG, "convert", "-q", "-f", "raw", "-O", "qcow2", raw, path], check=True)
    os.unlink(raw)


def missing_parent(path):
    """A qcow2 over a parent that is gone."""
    parent = path + ".parent"
    subprocess.run([QEMU_IMG, "create", "-q", "-f", "qcow2", parent, "16M"], check=True)
    subprocess.run([QEMU_IMG, "create", "-q", "-f", "qcow2", "-b", parent, "-F", "qcow2", path], check=True)
    os.unlink(parent)


def differencing_vhd(path):
    """A dynamic VHD made a differencing one: its disk type, in both copies
    of the footer, checksums right."""
    converted("vpc")(path)
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        footer = bytearray(f.read(512))
        struct.pack_into(">II", footer, 60, 4, 0)
        struct.pack_into(">I", footer, 64, ~sum(footer) & 0xFFFFFFFF)
        for offset in (0, size - 512):
            f.seek(offset)
            f.write(footer)


def truncated(path):
    converted("qcow2")(path)
    os.truncate(path, 100)


# The formats QEMU reads and writes: every kind of run works on them as on
# the raw image they were made from. Row: what, maker, QEMU's format name.
USABLE = [
    ("qcow2", converted("qcow2"), "qcow2"),
    ("qcow", converted("qcow"), "qcow"),
    ("QED", converted("qed"), "qed"),
    ("VDI", converted("vdi"), "vdi"),
    ("VMDK monolithicSparse", converted("vmdk"), "vmdk"),
    ("VMDK descriptor of a flat extent", flat_descriptor, "vmdk"),
    ("VHD dynamic", converted("vpc"), "vpc"),
    ("VHDX", converted("vhdx"), "vhdx"),
    ("Parallels", converted("parallels"), "parallels"),
]

# Containers no write may touch, and the end of the line that says why
# (after "korvane: PATH: holds ").
REFUSED = [
    ("VMDK streamOptimized", converted("vmdk", "-o", "subformat=streamOptimized"),
     b"a streamOptimized VMDK image, which QEMU reads but cannot write (its grains are compressed); nothing written"),
    ("a differencing image whose parent is gone", missing_parent,
     b"a qcow2 image, which QEMU cannot open (Could not open backing file: Could not open '"),
    ("a truncated header", truncated,
     b"a qcow2 image, which QEMU cannot open (qcow2 header too short); nothing written"),
    ("VHD differencing, whose parent QEMU does not read", differencing_vhd,
     b"a differencing VHD image, which QEMU would read and write without its parent image; nothing written"),
    ("Bochs growing, which QEMU only reads", bochs(b"Growing"),
     b"a Bochs growing image, which QEMU opens only for reading (Image is read-only); nothing written"),
    ("Bochs redolog", bochs(b"Undoable"),
     b"a Bochs redolog image, which QEMU cannot open (Image not in Bochs format); nothing written"),
    ("a damaged VHD", patched(converted("vpc"), 0, b"\0" * 512),
     b"a VHD image whose first footer copy is damaged, which QEMU cannot open"),
    ("VMDK version 3", cowd, b"a VMDK sparse extent (version 3), which QEMU cannot open"),
]

# The runs each usable image goes through, and its raw twin beside it, with
# their exit code: "{b}" is the automatic backup of the first install, "{f}"
# a file of --backup. The partitions hold no boot sectors: the preview
# finds none to start.
RUNS = [
    (["/1:DOS", "/2:LINUX", "/t:3"], 0),
    (["/2:TUX", "/d:2", "/y"], 0),
    (["--dry-run", "/1:NONE"], 0),
    (["--backup={f}", "/t:9"], 0),
    (["--rescan"], 0),
    (["--preview", "--keys=wait"], 7),
    (["--restore={f}"], 0),
    (["--uninstall"], 0),
    (["--repair"], 0),
    (["--uninstall"], 0),
    (["--restore-all={b}"], 0),
    ([], 0),
]
if os.environ.get("KORVANE_NO_PREVIEW"):  # a build without the preview
    RUNS = [(args, code) for args, code in RUNS if "--preview" not in args]


@unittest.skipUnless(QEMU_IMG, "needs qemu-img (Debian's qemu-utils)")
class Images(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-images-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.state = os.path.join(os.environ["XDG_STATE_HOME"], "korvane")

    def backups(self):
        return sorted(os.listdir(self.state)) if os.path.isdir(self.state) else []

    def fresh(self, name):
        """An empty folder of the test's own, where d.img is made."""
        folder = os.path.join(self.dir, name.replace(" ", "-"))
        os.mkdir(folder)
        return os.path.join(folder, "d.img")

    def qemu_check(self, fmt, path):
        check = subprocess.run([QEMU_IMG, "check", "-q", "-f", fmt, path], capture_output=True)
        # 63: the format has no check.
        self.assertIn(check.returncode, (0, 63), check.stderr)

    def test_every_kind_of_run_as_on_the_raw_image(self):
        for label, make, fmt in USABLE:
            with self.subTest(label):
                image = self.fresh(label)
                make(image)
                # The raw twin under the same name, in a folder beside it.
                os.mkdir(os.path.dirname(image) + "-raw")
                twin = os.path.dirname(image) + "-raw/d.img"
                make_raw(twin)
                # As large as the disk the image holds (VHD rounds it up to
                # a geometry of its own).
                info = json.loads(subprocess.run([QEMU_IMG, "info", "--output=json", image], capture_output=True,
                                                 check=True).stdout)
                os.truncate(twin, info["virtual-size"])
                original = sector0(twin)
                backup = {}
                for args, code in RUNS:
                    results = []
                    for path in (image, twin):
                        values = {"f": path + ".saved", "b": backup.get(path, "")}
                        given = [a.format(**values) for a in args]
                        before = set(self.backups())
                        rc, out, err = tools.run("--disk=" + path, *given)
                        made = sorted(n for n in set(self.backups()) - before if n.startswith("sector0-"))
                        if made and path not in backup:
                            backup[path] = os.path.join(self.state, made[0])
                        err = BACKUP_NAME.sub(b"BACKUP", tools.BACKUP_LINE.sub(b"", err))
                        out = BACKUP_NAME.sub(b"BACKUP", out)
                        results.append((rc, out.replace(b"-raw/", b"/"), err.replace(b"-raw/", b"/")))
                    self.assertEqual(results[1], results[0], args)
                    self.assertEqual(code, results[0][0], results[0][2])
                self.assertEqual(original, sector0(twin))
                compare = subprocess.run([QEMU_IMG, "compare", "-q", "-f", fmt, "-F", "raw", image, twin])
                self.assertEqual(0, compare.returncode, label)
                self.qemu_check(fmt, image)
                rc, out, _ = tools.run("--disk=" + image, "--json")
                self.assertEqual((fmt, info["virtual-size"]),
                                 (json.loads(out)["image"]["format"], json.loads(out)["image"]["virtual_size"]))

    def test_what_no_write_may_touch(self):
        for label, make, words in REFUSED:
            with self.subTest(label):
                path = self.fresh(label)
                make(path)
                before = digest(path)
                backups = self.backups()
                for args in (["/1:DOS", "/2:LINUX", "/t:3"], ["--force", "--uninstall"],
                             ["--force", "--restore-all=" + path]):
                    rc, out, err = tools.run("--disk=" + path, *args)
                    self.assertEqual((4, b""), (rc, out), args)
                    self.assertTrue(err.startswith(b"korvane: " + path.encode() + b": holds " + words), err)
                self.assertEqual(before, digest(path))
                self.assertEqual(backups, self.backups())

    def test_a_file_system_inside_a_container_is_refused_as_on_a_raw_disk(self):
        path = self.fresh("fat")
        superfloppy(path)
        before = digest(path)
        rc, _, err = tools.run("--disk=" + path, "--force", "/1:STICK")
        self.assertEqual(4, rc)
        self.assertEqual(b"korvane: " + path.encode() + b": sector 0 is a vfat file system's boot sector, which "
                         b"the write would destroy; nothing written\n", err)
        self.assertEqual(before, digest(path))

    def test_format_names_the_format_and_turns_the_probe_off(self):
        raw = self.fresh("raw")
        make_raw(raw)
        # A raw disk whose first bytes look like a qcow2 header is raw all the same.
        with open(raw, "r+b") as f:
            f.write(b"QFI\xfb")
        rc, _, err = tools.run("--disk=" + raw, "--format=raw", "--force", "/1:DOS")
        self.assertEqual(0, rc, err)
        self.assertNotEqual(b"QFI\xfb", sector0(raw)[:4])
        rc, _, err = tools.run("--disk=" + raw, "--format=qcow2", "/1:DOS")
        self.assertEqual(4, rc)
        self.assertIn(b": holds a qcow2 image as --format says, which QEMU cannot open (Image is not in qcow2 format)",
                      err)
        rc, _, err = tools.run("--disk=" + raw, "--format=qcow3")
        self.assertEqual((2, b"korvane: --format is one of raw, qcow2, qcow, qed, vdi, vmdk, vpc, vhdx, parallels, "
                             b"bochs, not \"qcow3\"\n"), (rc, err))

    def test_without_the_block_layer_a_container_names_the_package(self):
        image = self.fresh("qcow2")
        converted("qcow2")(image)
        raw = os.path.join(os.path.dirname(image), "raw.img")
        make_raw(raw)
        before = digest(image)
        env = dict(os.environ, PATH=self.dir)  # no qemu-nbd there
        rc, out, err = tools.run("--disk=" + image, "/1:DOS", env=env)
        self.assertEqual((1, b"", b"korvane: " + image.encode() + b": holds a qcow2 image, which korvane reads and "
                          b"writes through QEMU's block layer: install qemu-utils and libnbd0 (qemu-nbd is not on "
                          b"PATH); nothing written\n"), (rc, out, err))
        self.assertEqual(before, digest(image))
        # A raw disk needs none of it, and loads none of it.
        env["LD_DEBUG"] = "libs"
        rc, _, err = tools.run("--disk=" + raw, "/1:DOS", env=env)
        self.assertEqual(0, rc)
        self.assertIn(b"libblkid", err)
        self.assertNotIn(b"libnbd", err)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("losetup"), "needs root and losetup")
    def test_a_loop_device_of_a_container_is_its_file(self):
        image = self.fresh("loop")
        converted("qcow2")(image)
        attach = subprocess.run(["losetup", "--find", "--show", image], capture_output=True, text=True)
        if attach.returncode != 0:
            self.skipTest("no loop device: " + attach.stderr.strip())
        device = attach.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", device], check=False)
        # QEMU's own tool holds the file, open for writing, as an emulator does.
        holder = subprocess.Popen(["qemu-io", "-f", "qcow2", image], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        try:
            holder.stdin.write("length\n")
            holder.stdin.flush()
            self.assertIn("MiB", holder.stdout.readline())
            before = digest(image)
            rc, _, err = tools.run("--disk=" + device, "/1:DOS")
            self.assertEqual(5, rc, err)
            self.assertIn(b"in use by another program (Failed to get \"write\" lock)", err)
            self.assertEqual(before, digest(image))
        finally:
            holder.communicate("quit\n", timeout=30)
        rc, out, err = tools.run("--disk=" + device, "--json", "/1:DOS")
        self.assertEqual(0, rc, err)
        self.assertEqual("qcow2", json.loads(out)["image"]["format"])
        self.qemu_check("qcow2", image)
        rc, out, _ = tools.run("--disk=" + image, "--json")
        self.assertEqual("DOS", json.loads(out)["layout"]["partitions"][0]["name"])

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
