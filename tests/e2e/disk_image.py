"""Disk images for the end-to-end tests, made with the tools users use.

sfdisk writes the partition table, mkfs.fat --offset a real FAT file system
into one partition, and the test's own guest sector goes into the others.
Images are sparse files of 4 GiB: large enough that SeaBIOS, with LBA
translation, uses the 255-head, 63-sector geometry that sfdisk computes the
CHS fields of an image file's table with.
"""

import json
import os
import subprocess

SECTOR = 512
IMAGE_SIZE = 4 << 30

GUEST_TAG_OFFSET = 0x1FD


def _run(args, stdin=None, **kw):
    """Runs a tool; its standard output, or RuntimeError with all it said."""
    result = subprocess.run(args, input=stdin, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (
            " ".join(args), result.returncode, result.stdout, result.stderr))
    return result.stdout


def make_image(path, table, label_id="0x4b320e2e", size=IMAGE_SIZE):
    """A new sparse image of size bytes partitioned by sfdisk.

    table: one sfdisk line per partition, e.g. "start=2048, size=65536, type=c".
    """
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(size)
    script = "label: dos\nlabel-id: %s\n%s\n" % (label_id, "\n".join(table))
    _run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path], stdin=script)


def partitions(path):
    """The partition table as sfdisk reads it: a list of dicts (start, size, type...)."""
    data = json.loads(_run(["sfdisk", "--json", path]))
    return data["partitiontable"].get("partitions", [])


def table_as_sfdisk_reads_it(path):
    """Start, size and type of each partition: what must survive every boot."""
    return [(p["start"], p["size"], p["type"]) for p in partitions(path)]


def partition(path, number):
    """Partition number as sfdisk reads it (a dict: start, size, type...)."""
    node = path + str(number)
    for p in partitions(path):
        if p["node"] == node:
            return p
    raise KeyError("no partition %d in %s" % (number, path))


def partition_start(path, number):
    return partition(path, number)["start"]


def write_sector(path, lba, data):
    with open(path, "r+b") as f:
        f.seek(lba * SECTOR)
        f.write(data)


def read_sector(path, lba=0):
    with open(path, "rb") as f:
        f.seek(lba * SECTOR)
        return f.read(SECTOR)


def put_guest(path, number, guest_sector):
    """Puts the guest boot sector, tagged with the partition's digit, in partition number."""
    sector = bytearray(guest_sector)
    sector[GUEST_TAG_OFFSET] = ord(str(number))
    write_sector(path, partition_start(path, number), bytes(sector))


def put_fat(path, number, fat_bits=32):
    """mkfs.fat in partition number; its boot sector says it is not bootable."""
    part = partition(path, number)
    start, size = part["start"], part["size"]
    _run(["mkfs.fat", "-F", str(fat_bits), "-n", "KORVANE", "-i", "4b320e2e",
          "--offset", str(start), path, str(size * SECTOR // 1024)])


def put_master_code(path, code):
    """Writes boot code into sector 0, before the disk id and the partition table."""
    assert len(code) <= 0x1B8
    write_sector(path, 0, code + read_sector(path)[len(code):])


def set_type(path, number, type_hex):
    """Changes a partition's type the way a user would: sfdisk --part-type."""
    _run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel",
          "--part-type", path, str(number), type_hex])


def set_bootable(path, number):
    """Makes partition number the only active one: sfdisk --activate."""
    _run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel",
          "--activate", path, str(number)])


# -- menu sector fields read back after a boot --------------------------------

BOOT_FLAG, SYSTEM_TYPE = 0, 4


def partition_entry(sector, number):
    base = 0x1BE + 16 * (number - 1)
    return sector[base:base + 16]


def system_types(sector):
    return [partition_entry(sector, n)[SYSTEM_TYPE] for n in range(1, 5)]


def boot_flags(sector):
    return [partition_entry(sector, n)[BOOT_FLAG] for n in range(1, 5)]
