# SPDX-License-Identifier: MIT
"""Disk images with real boot loaders, each installed by its own tool.

    python3 loader_images.py DIR syslinux|grub|kernel...

makes DIR/NAME.img for each name (once per test run; loaders_test.py copies
them). Every image is a sparse 4 GiB file partitioned by sfdisk, like the
other end-to-end images, with the menu sector not yet installed:

  syslinux.img  four FAT partitions, syslinux --install in each: FAT16 and
                FAT32 with the boot sector's hidden-sectors field set to the
                partition's start (mkfs.fat -h), then FAT16 and FAT32 with
                it 0, as mkfs.fat leaves it without -h;
  grub.img      syslinux on FAT16 in 1; GRUB 2's boot sector in 2 (ext2,
                grub-install --target=i386-pc --force onto the partition)
                with its files in /boot/grub on 3 (ext2);
  kernel.img    syslinux on FAT32 in 1 with Debian's kernel and an initramfs
                whose init is busybox reporting on the serial console;
  plain.img     a FAT16 file system in 1 made by mkfs.fat, with no system:
                its boot sector says the disk is not bootable;
  grubdisk.img  GRUB 2 installed for the whole disk (its boot code in
                sector 0, its core in the sectors after it), its files in
                /boot/grub on 1 (ext2).

Each loader's configuration prints a line of its own (LINES below), which
the tests wait for: it proves that the loader found its files.

What this machine's kernel allows (see the notes on emulators): FAT is
made in place with mkfs.fat --offset and filled with mtools; ext2 through
loop devices, partx -a for their partitions, which only root may do. GRUB's
installer writes its boot sector through the partition's device, so the
files go on another, mounted partition. grub-install asks udevadm for
sysfs paths, and no udev runs here: a stand-in answers from /sys. The
kernel and busybox come from Debian's packages with apt-get download and
dpkg-deb -x, kept in DIR/files between runs.

An image whose tools are missing is not made; the reason is written to
DIR/NAME.skip for the tests to report. Exit status 0 unless a tool failed.
"""

import contextlib
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402

SECTOR = di.SECTOR
FAT_SIZE = 81920                        # sectors: 40 MiB, enough for FAT32
# Every image's partitions end within the first 200 MiB, so that a copy cut
# to that size holds them too: the size at which a BIOS gives the disk 16
# heads, not the 255 of the table's CHS fields.
SMALL_SIZE = 200 << 20
HIDDEN_SECTORS = 0x1C                   # dword in a FAT boot sector

# The text each loader's configuration prints, by image and partition.
LINES = {
    ("syslinux", 1): "korvane-e2e: syslinux, FAT16, hidden sectors set",
    ("syslinux", 2): "korvane-e2e: syslinux, FAT32, hidden sectors set",
    ("syslinux", 3): "korvane-e2e: syslinux, FAT16, hidden sectors 0",
    ("syslinux", 4): "korvane-e2e: syslinux, FAT32, hidden sectors 0",
    ("grub", 1): "korvane-e2e: syslinux next to GRUB",
    ("grub", 2): "korvane-e2e: GRUB 2 from partition 2",
    ("kernel", 1): "korvane-e2e: syslinux starts Linux",
    ("grubdisk", 0): "korvane-e2e: GRUB 2 for the whole disk",
}
# What the kernel's init prints on the serial console, and a word on the
# kernel's command line that it prints back.
INIT_LINE = "korvane-e2e: init reached"
KERNEL_MARKER = "korvane.e2e=cmdline"

KERNEL_META_PACKAGE = "linux-image-cloud-amd64"   # Debian's smallest amd64 kernel
BUSYBOX_PACKAGE = "busybox-static"


class Unavailable(Exception):
    """A tool or package that the image needs is not to be had here."""


def _need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        raise Unavailable("not installed: " + ", ".join(missing))


# -- FAT and syslinux, without mounting -----------------------------------------

def put_syslinux(path, number, fat_bits, line, hidden=True, files=()):
    """mkfs.fat in partition number, syslinux --install on it, and a
    syslinux.cfg that says line; files are (name, local path) to copy in."""
    part = di.partition(path, number)
    start, size = part["start"], part["size"]
    mkfs = ["mkfs.fat", "-F", str(fat_bits), "-n", "KORVANE", "--offset", str(start)]
    if fat_bits == 32:
        # One sector a cluster: enough clusters (65525 or more) that syslinux,
        # which goes by the count, takes 64 MiB for FAT32 too.
        mkfs += ["-s", "1"]
    if hidden:
        mkfs += ["-h", str(start)]
    di._run(mkfs + [path, str(size * SECTOR // 1024)])
    di._run(["syslinux", "--install", "--offset", str(start * SECTOR), path])
    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "syslinux.cfg")
        with open(cfg, "w") as f:
            f.write(syslinux_cfg(line, kernel=bool(files)))
        for name, local in [("syslinux.cfg", cfg), *files]:
            di._run(["mcopy", "-i", "%s@@%d" % (path, start * SECTOR), local, "::" + name])


def syslinux_cfg(line, kernel):
    lines = ["SAY " + line, "PROMPT 0", "TIMEOUT 0"]
    if kernel:
        lines += ["DEFAULT linux", "LABEL linux", "  KERNEL vmlinuz", "  INITRD initrd.img",
                  "  APPEND console=ttyS0 panic=-1 " + KERNEL_MARKER]
    else:
        # Nothing to start: syslinux says so and waits at its prompt.
        lines += ["DEFAULT none"]
    return "\n".join(lines) + "\n"


def hidden_sectors(path, number):
    """The hidden-sectors field of partition number's boot sector."""
    boot = di.read_sector(path, di.partition(path, number)["start"])
    return int.from_bytes(boot[HIDDEN_SECTORS:HIDDEN_SECTORS + 4], "little")


def make_syslinux(path):
    _need("syslinux", "mkfs.fat", "mcopy")
    di.make_image(path, [
        "start=2048, size=%d, type=6" % FAT_SIZE,
        "size=%d, type=c" % FAT_SIZE,
        "size=%d, type=6" % FAT_SIZE,
        "size=%d, type=c" % FAT_SIZE,
    ])
    for number, fat_bits, hidden in ((1, 16, True), (2, 32, True), (3, 16, False), (4, 32, False)):
        put_syslinux(path, number, fat_bits, LINES[("syslinux", number)], hidden)


# -- ext2 and GRUB, through loop devices ------------------------------------------

def _capability(args, what):
    """Runs a command that only shows whether this machine allows something."""
    try:
        return di._run(args)
    except RuntimeError as e:
        raise Unavailable("%s: %s" % (what, e))


@contextlib.contextmanager
def loop_device(path):
    """The image as a loop device with its partitions (DEVp1 ...); detached
    again, by its own name, whatever happens inside."""
    device = _capability(["losetup", "--find", "--show", path], "no loop device").strip()
    try:
        _capability(["partx", "--add", device], "no partitions on loop devices")
        try:
            yield device
        finally:
            subprocess.run(["partx", "--delete", device], capture_output=True)
    finally:
        di._run(["losetup", "--detach", device])


@contextlib.contextmanager
def mounted(device, directory):
    _capability(["mount", device, directory], "cannot mount ext2")
    try:
        yield directory
    finally:
        di._run(["umount", directory])


UDEVADM_STAND_IN = """#!/bin/sh
# udevadm info --query path --name DEV: the device's sysfs path, from /sys.
for arg; do name=$arg; done
name=${name#/dev/}
target=$(readlink -f "/sys/class/block/$name") || exit 1
echo "${target#/sys}"
"""

GRUB_CFG = """set timeout=30
menuentry "%s" {
  true
}
"""


def make_grub(path):
    _need("grub-install", "losetup", "partx", "mkfs.ext2", "syslinux", "mkfs.fat", "mcopy")
    if os.geteuid() != 0:
        raise Unavailable("loop devices and mounts need root")
    di.make_image(path, [
        "start=2048, size=%d, type=6" % FAT_SIZE,
        "size=65536, type=83",
        "size=65536, type=83",
    ])
    put_syslinux(path, 1, 16, LINES[("grub", 1)])
    with loop_device(path) as device:
        for number in (2, 3):
            di._run(["mkfs.ext2", "-q", "-F", "%sp%d" % (device, number)])
        grub_install(device, "%sp3" % device, "%sp2" % device, LINES[("grub", 2)])


def grub_install(device, boot_partition, target, line):
    """grub-install --target=i386-pc onto target (the loop device or one of
    its partitions), its files on boot_partition (ext2, mounted for it),
    with a grub.cfg whose menu entry says line."""
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "udevadm"), "w") as f:
            f.write(UDEVADM_STAND_IN)
        os.chmod(os.path.join(bin_dir, "udevadm"), 0o755)
        mount_point = os.path.join(tmp, "boot")
        os.mkdir(mount_point)
        with mounted(boot_partition, mount_point):
            grub_dir = os.path.join(mount_point, "grub")
            os.mkdir(grub_dir)
            with open(os.path.join(grub_dir, "device.map"), "w") as f:
                f.write("(hd0) %s\n" % device)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
            # Onto a partition GRUB can only use a block list of its core
            # image's sectors, which it refuses without --force.
            di._run(["grub-install", "--target=i386-pc", "--force", "--no-floppy",
                     "--boot-directory=" + mount_point, target], env=env)
            with open(os.path.join(grub_dir, "grub.cfg"), "w") as f:
                f.write(GRUB_CFG % line)


def make_grubdisk(path):
    _need("grub-install", "losetup", "partx", "mkfs.ext2")
    if os.geteuid() != 0:
        raise Unavailable("loop devices and mounts need root")
    di.make_image(path, ["start=2048, size=65536, type=83, bootable"])
    with loop_device(path) as device:
        di._run(["mkfs.ext2", "-q", "-F", "%sp1" % device])
        grub_install(device, "%sp1" % device, device, LINES[("grubdisk", 0)])


def make_plain(path):
    _need("mkfs.fat")
    di.make_image(path, ["start=2048, size=%d, type=6, bootable" % FAT_SIZE])
    di.put_fat(path, 1, fat_bits=16)


# -- Debian's kernel and busybox --------------------------------------------------

def debian_files(cache):
    """vmlinuz and busybox from Debian's packages, fetched once into cache."""
    extracted = os.path.join(cache, "root")
    busybox = os.path.join(extracted, "bin", "busybox")
    found = _kernel(extracted)
    if found and os.path.exists(busybox):
        return found, busybox
    _need("apt-get", "apt-cache", "dpkg-deb")
    depends = _capability(["apt-cache", "depends", KERNEL_META_PACKAGE], "no package lists")
    found = re.search(r"Depends: (linux-image-\S+)", depends)
    if not found:
        raise Unavailable("apt-cache knows no kernel behind " + KERNEL_META_PACKAGE)
    os.makedirs(cache, exist_ok=True)
    downloads = os.path.join(cache, "debs")
    os.makedirs(downloads, exist_ok=True)
    try:
        di._run(["apt-get", "download", "-q", found.group(1), BUSYBOX_PACKAGE], cwd=downloads)
    except RuntimeError as e:
        shutil.rmtree(downloads)
        raise Unavailable("apt-get download failed: %s" % e)
    for deb in os.listdir(downloads):
        di._run(["dpkg-deb", "-x", os.path.join(downloads, deb), extracted])
    shutil.rmtree(downloads)
    return _kernel(extracted), busybox


def _kernel(root):
    """The newest vmlinuz under root/boot, or None."""
    boot = os.path.join(root, "boot")
    kernels = sorted(f for f in os.listdir(boot) if f.startswith("vmlinuz-")) \
        if os.path.isdir(boot) else []
    return os.path.join(boot, kernels[-1]) if kernels else None


INIT = """#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
echo "%s, kernel $(/bin/busybox uname -r), command line: $(/bin/busybox cat /proc/cmdline)"
exec /bin/busybox sleep 3600
""" % INIT_LINE


def newc_archive(entries):
    """A cpio archive in the kernel's initramfs format ("newc"): entries are
    (name, mode, data) with mode a full st_mode (directory or file)."""
    out = bytearray()
    for number, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        encoded = name.encode() + b"\0"
        fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out += b"070701" + b"".join(b"%08X" % v for v in fields) + encoded
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def make_initramfs(busybox, target):
    with open(busybox, "rb") as f:
        binary = f.read()
    archive = newc_archive([
        ("bin", 0o040755, b""), ("bin/busybox", 0o100755, binary),
        ("proc", 0o040755, b""), ("init", 0o100755, INIT.encode()),
    ])
    with gzip.open(target, "wb", compresslevel=6) as f:
        f.write(archive)


def make_kernel(path, cache):
    _need("syslinux", "mkfs.fat", "mcopy")
    kernel, busybox = debian_files(cache)
    di.make_image(path, ["start=2048, size=%d, type=c" % FAT_SIZE])
    with tempfile.TemporaryDirectory() as tmp:
        initrd = os.path.join(tmp, "initrd.img")
        make_initramfs(busybox, initrd)
        put_syslinux(path, 1, 32, LINES[("kernel", 1)],
                     files=[("vmlinuz", kernel), ("initrd.img", initrd)])


# -------------------------------------------------------------------------------

def main(argv):
    directory, names = argv[1], argv[2:]
    os.makedirs(directory, exist_ok=True)
    makers = {
        "syslinux": make_syslinux,
        "grub": make_grub,
        "plain": make_plain,
        "grubdisk": make_grubdisk,
        "kernel": lambda path: make_kernel(path, os.path.join(directory, "files")),
    }
    for name in names:
        image = os.path.join(directory, name + ".img")
        skip = os.path.join(directory, name + ".skip")
        for stale in (image, skip):
            if os.path.exists(stale):
                os.remove(stale)
        try:
            makers[name](image + ".part")
            os.rename(image + ".part", image)
            print("made %s" % image)
        except Unavailable as e:
            with open(skip, "w") as f:
                f.write("%s.img not made: %s\n" % (name, e))
            print("not made: %s.img: %s" % (name, e))
        finally:
            if os.path.exists(image + ".part"):
                os.remove(image + ".part")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
