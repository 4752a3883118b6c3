"""The korvane binary on disk image files.

Usage: test_cli.py PATH_TO_KORVANE
"""
import atexit
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from expected_texts import text  # on PYTHONPATH (tests/expected)

KORVANE = None
SECTOR = 512
PRODUCT_LINE = text("product_line")


def run(*args, as_anyone=False):
    command = [KORVANE, *args]
    if as_anyone and os.geteuid() == 0:
        # Root passes permission checks; without these two capabilities a
        # file's mode bits hold for it as for anyone.
        command = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--", *command]
    proc = subprocess.run(command, capture_output=True, timeout=30)
    return proc.returncode, proc.stdout, proc.stderr


def make_image(path, size_mib=64):
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    table = (
        "label: dos\n"
        "label-id: 0x4b320002\n"
        "start=2048, size=40960, type=c, bootable\n"
        "size=12288, type=83\n"
        "size=8192, type=5\n"
        "type=7\n"
    )
    subprocess.run(["sfdisk", "--quiet", path], input=table.encode(), check=True)
    # Something recognisable beyond sector 0 that must survive every run.
    with open(path, "r+b") as f:
        f.seek(SECTOR)
        f.write(bytes(range(256)) * 8)
        f.seek((size_mib << 20) - SECTOR)
        f.write(b"\xA5" * SECTOR)


def rest_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(SECTOR)
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest(), os.path.getsize(path)


def sector0(path):
    with open(path, "rb") as f:
        return f.read(SECTOR)


def sfdisk_dump(path):
    out = subprocess.run(["sfdisk", "--dump", path], capture_output=True, check=True).stdout
    # The dump names the image; compare only the table.
    return [l for l in out.decode().splitlines() if not l.startswith(("device:", "unit:"))]


class PlatformArguments(unittest.TestCase):
    def test_version_prints_the_product_line(self):
        self.assertEqual((0, PRODUCT_LINE, b""), run("--version"))

    def test_help_reads_no_disk_wherever_it_stands(self):
        for args in (["--help"], ["--disk=/nonexistent/korvane-test.img", "--help"],
                     ["/1:A", "--help", "/t:5"]):
            rc, out, err = run(*args)
            self.assertEqual(0, rc, args)
            self.assertTrue(out.startswith(b"\n" + PRODUCT_LINE), args)
            self.assertIn(b'Usage: "KORVANE <options>"', out, args)
            self.assertEqual(b"", err, args)

    def test_platform_options_with_a_wrong_value(self):
        cases = [
            (["--disk"], b"korvane: --disk needs a PATH: --disk=PATH\n"),
            (["--disk="], b"korvane: --disk needs a PATH: --disk=PATH\n"),
            (["--disk", ""], b"korvane: --disk needs a PATH: --disk=PATH\n"),
            (["--disk=a.img", "--disk=b.img"], b"korvane: --disk is given twice\n"),
            (["--disk=a.img", "--force=yes"], b"korvane: --force takes no value\n"),
        ]
        for args, err in cases:
            self.assertEqual((2, b"", err), run(*args), args)

    def test_both_disk_forms_name_the_image(self):
        with tempfile.TemporaryDirectory() as d:
            img = os.path.join(d, "disk.img")
            make_image(img)
            a = run("--disk=" + img)
            b = run("--disk", img)
            self.assertEqual(0, a[0])
            self.assertEqual(a, b)
            self.assertIn(text("current_layout"), a[1])


class EditingRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-cli-")
        self.img = os.path.join(self.dir, "disk.img")
        make_image(self.img)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_only_sector_zero_changes_and_the_table_reads_the_same(self):
        rest_before = rest_digest(self.img)
        table_before = sfdisk_dump(self.img)
        s0_before = sector0(self.img)
        runs = [
            ["/1:DOS", "/2:Linux", "/4:NT", "/1-2", "/o:142", "/d:2", "/t:5", "/y:2005"],
            ["/2-14", "/3:Ext", "/d-"],
            [],
            ["/h", "/h"],
        ]
        s0_after_first = None
        for args in runs:
            rc, out, err = run("--disk=" + self.img, *args)
            self.assertEqual(0, rc, (args, err))
            self.assertEqual(rest_before, rest_digest(self.img), args)
            self.assertEqual(table_before, sfdisk_dump(self.img), args)
            s0 = sector0(self.img)
            self.assertEqual(s0_before[0x1B8:0x1FE], s0[0x1B8:0x1FE], args)
            self.assertEqual(b"K2", s0[0x168:0x16A], args)
            self.assertEqual(b"\x55\xAA", s0[0x1FE:], args)
            s0_after_first = s0_after_first if args != runs[0] else s0
        # The first run really wrote its settings.
        self.assertEqual(b"DOS\r\n\0", s0_after_first[0x178:0x17E])
        self.assertEqual(b"2", s0_after_first[0x15C:0x15D])

    def test_unknown_option_writes_nothing(self):
        before = open(self.img, "rb").read()
        rc, out, err = run("--disk=" + self.img, "/1:A", "/x")
        self.assertEqual(1, rc)
        self.assertEqual(before, open(self.img, "rb").read())

    def test_report_run_writes_nothing(self):
        before = open(self.img, "rb").read()
        os.chmod(self.img, 0o444)  # a report run opens the disk read-only
        try:
            rc, out, err = run("--disk=" + self.img, as_anyone=True)
        finally:
            os.chmod(self.img, 0o644)
        self.assertEqual((0, b""), (rc, err))
        self.assertEqual(before, open(self.img, "rb").read())


if __name__ == "__main__":
    # The installer's backups of the test images' sectors go to a folder of
    # this run's own, never to a real home.
    state_home = tempfile.mkdtemp(prefix="korvane-state-")
    atexit.register(shutil.rmtree, state_home, True)
    os.environ["XDG_STATE_HOME"] = state_home
    KORVANE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
