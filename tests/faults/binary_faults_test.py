#!/usr/bin/env python3
"""Faults through the real installer binary: disk images that are missing,
unreadable, too short, read-only or full of garbage, and a device that
stops taking writes in the middle of a run.

For each: the exit code, the exact text on standard error, and the image's
bytes, unchanged wherever nothing was to be written.

    binary_faults_test.py --korvane build/korvane --template build/boot/menu_sector.bin
"""
import argparse
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

KORVANE = None
TEMPLATE = None

READ_FAILED = (
    "Error reading partition table.\n"
    'Unable to proceed (use "KORVANE /h" for help).\n'
    "\n"
    "This is normal under Windows NT/2000:\n"
    "You must boot from DOS or Windows 95/98 to install KORVANE.\n"
)
WRITE_FAILED = "Error re-writing partition table.\nPartition table was not changed.\n"
REWRITTEN = "Partition table re-written.\nNew layout...\n"
REPORT_CLOSING = (
    "Use DOS' FDISK /MBR to remove the partition sector created by KORVANE 2000\n"
    "(while preserving the partitions' layout).\n"
    "\n"
    'Use "KORVANE /h" for help.\n'
)
EMPTY_WARNING = "WARNING: You have selected to list an empty partition!\n"

CODE_AREA = 0x15C
SECTOR = 512


def foreign_sector(types, active=None, disk_id=b"\x12\x34\x56\x78\x00\x00"):
    s = bytearray(SECTOR)
    s[0x1B8:0x1BE] = disk_id
    for i, t in enumerate(types):
        e = 0x1BE + 16 * i
        s[e] = 0x80 if i == active else 0
        s[e + 4] = t
        s[e + 8:e + 16] = struct.pack("<II", 63 + 4096 * i, 4096)
    s[0x1FE:0x200] = b"\x55\xaa"
    return bytes(s)


def tail_pattern(size):
    """Bytes for the rest of an image, so that a stray write shows."""
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


class Image:
    """A disk image in a temporary directory of its own."""

    def __init__(self, test, content=None, name="disk.img"):
        self.dir = tempfile.mkdtemp(prefix="korvane-faults-")
        test.addCleanup(self._cleanup)
        self.path = os.path.join(self.dir, name)
        if content is not None:
            with open(self.path, "wb") as f:
                f.write(content)

    def _cleanup(self):
        for root, dirs, files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o700)
        shutil.rmtree(self.dir, ignore_errors=True)

    def bytes(self):
        with open(self.path, "rb") as f:
            return f.read()


def run(disk, *args, drop_privilege=False, file_size_limit=None):
    """Runs the installer on `disk`; returns (exit code, stdout, stderr)."""
    command = [KORVANE, "--disk", disk, *args]
    if drop_privilege and os.geteuid() == 0:
        # Root passes permission checks; without these two capabilities the
        # file's mode bits hold for it as for anyone.
        command = ["setpriv", "--inh-caps=-all",
                   "--bounding-set=-dac_override,-dac_read_search", "--", *command]

    def limit():
        if file_size_limit is not None:
            # The installer ignores SIGXFSZ itself: the write then fails
            # with EFBIG or stops at the limit, and is reported.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    p = subprocess.run(command, capture_output=True, timeout=60, preexec_fn=limit)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def reason_line(path, what, reason):
    return f"korvane: {path}: {what}: {reason}\n"


class ReadFaults(unittest.TestCase):
    """The read of sector 0 fails: the read message, exit 1, nothing else."""

    def check_read_fails(self, image, reason, args=("/1:DOS",)):
        before = image.bytes() if os.path.isfile(image.path) else None
        rc, out, err = run(image.path, *args, drop_privilege=True)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, reason_line(image.path, "cannot read sector 0", reason) + READ_FAILED)
        if before is not None:
            self.assertEqual(image.bytes(), before)

    def test_missing_image(self):
        image = Image(self)
        for args in [(), ("/1:DOS", "/t:5")]:
            with self.subTest(args=args):
                self.check_read_fails(image, "No such file or directory", args)
        self.assertFalse(os.path.exists(image.path))

    def test_directory(self):
        image = Image(self)
        os.mkdir(image.path)
        self.check_read_fails(image, "Is a directory")
        self.assertEqual(os.listdir(image.path), [])

    def test_shorter_than_a_sector(self):
        for size in [0, 1, 511]:
            with self.subTest(size=size):
                image = Image(self, tail_pattern(size))
                self.check_read_fails(image, "shorter than one 512-byte sector")

    def test_fifo_is_refused_without_waiting(self):
        image = Image(self)
        os.mkfifo(image.path)
        self.check_read_fails(image, "not a disk image file or block device")

    def test_character_device_is_refused(self):
        rc, out, err = run("/dev/zero", "/1:DOS")
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, reason_line("/dev/zero", "cannot read sector 0",
                                          "not a disk image file or block device") + READ_FAILED)

    def test_unreadable(self):
        image = Image(self, foreign_sector([0x06]))
        os.chmod(image.path, 0)
        self.check_read_fails(image, "Permission denied")

    def test_help_needs_no_disk(self):
        image = Image(self)
        rc, out, err = run(image.path, "/?")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("Usage: ", out)
        self.assertFalse(os.path.exists(image.path))


class WriteFaults(unittest.TestCase):
    """The read works, the write does not: the write message, exit 1."""

    def banner(self, image):
        rc, out, _ = run(image.path, "/?")
        self.assertEqual(rc, 0)
        return out[:out.index("Usage: ")]

    def test_read_only_image(self):
        before = foreign_sector([0x06, 0x83]) + tail_pattern(4096)
        image = Image(self, before)
        os.chmod(image.path, 0o444)
        rc, out, err = run(image.path, "/1:DOS", "/2:Linux", drop_privilege=True)
        self.assertEqual(rc, 1)
        self.assertEqual(out, self.banner(image))
        self.assertEqual(err, reason_line(image.path, "cannot write sector 0", "Permission denied")
                         + WRITE_FAILED)
        self.assertEqual(image.bytes(), before)

    def test_read_only_image_report_run_succeeds(self):
        before = foreign_sector([0x06, 0x83])
        image = Image(self, before)
        os.chmod(image.path, 0o444)
        rc, out, err = run(image.path, drop_privilege=True)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(REPORT_CLOSING))
        self.assertEqual(image.bytes(), before)

    def test_device_refuses_every_write(self):
        # A file size limit of 0: the device takes reads but no byte written.
        before = foreign_sector([0x06]) + tail_pattern(512)
        image = Image(self, before)
        rc, out, err = run(image.path, "/1:DOS", file_size_limit=0)
        self.assertEqual(rc, 1)
        self.assertEqual(err, reason_line(image.path, "cannot write sector 0", "File too large")
                         + WRITE_FAILED)
        self.assertNotIn(REWRITTEN, out)
        self.assertEqual(image.bytes(), before)

    def test_device_stops_part_way_through_the_sector(self):
        # A file size limit of 100 bytes: each attempt writes 100 bytes and
        # stops. Those bytes are put back, so the sector is not left half
        # new boot code, half old.
        before = foreign_sector([0x06]) + tail_pattern(512)
        image = Image(self, before)
        rc, out, err = run(image.path, "/1:DOS", file_size_limit=100)
        self.assertEqual(rc, 1)
        self.assertEqual(err, reason_line(image.path, "cannot write sector 0",
                                          "short transfer of sector 0") + WRITE_FAILED)
        self.assertNotIn(REWRITTEN, out)
        self.assertEqual(image.bytes(), before)


class HostileSectors(unittest.TestCase):
    """Sector 0 holds zeros or 0xFF bytes: reports change nothing, edits
    write exactly the merged sector and nothing past it."""

    def expect_edit(self, sector, args, expected_config, out_has=()):
        rest = tail_pattern(64 * 1024 - SECTOR)
        image = Image(self, sector + rest)
        rc, out, err = run(image.path, *args)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn(REWRITTEN, out)
        for text in out_has:
            self.assertIn(text, out)
        after = image.bytes()
        self.assertEqual(len(after), SECTOR + len(rest))
        self.assertEqual(after[:CODE_AREA], TEMPLATE[:CODE_AREA])
        self.assertEqual(after[CODE_AREA:SECTOR].hex(" "), bytes(expected_config).hex(" "))
        self.assertEqual(after[SECTOR:], rest)

    def test_report_runs_change_nothing(self):
        k2_garbage = bytearray(b"\xff" * SECTOR)
        k2_garbage[0x168:0x16A] = b"K2"
        cases = {
            "zeros": bytes(SECTOR),
            "0xFF": b"\xff" * SECTOR,
            "K2 and 0xFF": bytes(k2_garbage),
        }
        for name, sector in cases.items():
            with self.subTest(sector=name):
                before = sector + tail_pattern(1024)
                image = Image(self, before)
                rc, out, err = run(image.path)
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("Current layout...\n", out)
                self.assertTrue(out.endswith(REPORT_CLOSING))
                self.assertEqual(image.bytes(), before)

    def test_all_zero_disk(self):
        config = bytearray(TEMPLATE[CODE_AREA:])
        config[0] = ord("1")                                  # default_slot
        config[0x16E - CODE_AREA:0x178 - CODE_AREA] = struct.pack(
            "<5H", 0x83BC, 0x03D4, 0x03CC, 0x03C4, 0)         # 1*, 4, 3, 2
        config[0x178 - CODE_AREA:0x185 - CODE_AREA] = b"DOS\r\n" + bytes(8)
        for i in range(4):
            entry = 0x178 + 16 * i - CODE_AREA
            config[entry + 0xE] = 0x80                        # boot_drive
            config[entry + 0xF] = 0x00                        # saved_type
        config[0x1B8 - CODE_AREA:0x1FE - CODE_AREA] = bytes(70)
        self.expect_edit(bytes(SECTOR), ["/1:DOS"], config, out_has=[EMPTY_WARNING])

    def test_sector_of_0xff_bytes(self):
        # A foreign record: its disk_id, table, types and flags are taken
        # over as they are; the template's settings and signature stay.
        config = bytearray(TEMPLATE[CODE_AREA:])
        for i in range(4):
            entry = 0x178 + 16 * i - CODE_AREA
            config[entry + 0xE] = 0xFF
            config[entry + 0xF] = 0xFF
        config[0x1B8 - CODE_AREA:0x1FE - CODE_AREA] = b"\xff" * 70
        config[-2:] = b"\x55\xaa"
        self.expect_edit(b"\xff" * SECTOR, ["/y-"], config)

    def test_installed_sector_full_of_0xff(self):
        # Ours by its magic: every byte of the configuration area is kept
        # but the timeout set and the default that matches no shown entry.
        sector = bytearray(b"\xff" * SECTOR)
        sector[0x168:0x16A] = b"K2"
        config = bytearray(sector[CODE_AREA:])
        config[0] = ord(" ")
        config[0x16C - CODE_AREA:0x16E - CODE_AREA] = struct.pack("<H", 91)
        self.expect_edit(bytes(sector), ["/t:5"], config)


def main():
    global KORVANE, TEMPLATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--template", required=True)
    args, rest = parser.parse_known_args()
    KORVANE = os.path.abspath(args.korvane)
    with open(args.template, "rb") as f:
        TEMPLATE = f.read()
    assert len(TEMPLATE) == SECTOR
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
