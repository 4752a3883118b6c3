# SPDX-License-Identifier: MIT
"""korvane --preview on image files: it runs the disk's sector 0, or the one
its menu options would write, and writes nothing; its own options, their
refusals, and its exit codes.

  preview_test.py KORVANE
"""
import fcntl
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import posix_tools as t

PART1, PART2 = 2048, 10240


def make_disk(path):
    """Two partitions, each with a boot sector that has 55 AA; the menu
    installed, both shown, no default, no timeout."""
    t.blank(path)
    t.sfdisk(path, "label: dos\nlabel-id: 0x4b320002\nstart=%d, size=8192, type=6\nstart=%d, size=8192, "
                   "type=83\n" % (PART1, PART2))
    with open(path, "r+b") as f:
        for start in (PART1, PART2):
            f.seek(start * 512 + 510)
            f.write(b"\x55\xaa")
    code, _, err = t.run("--disk=" + path, "/1:DOS", "/2:Linux", "/o:12", "/d-")
    assert code == 0, err


class Preview(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-preview-")
        self.image = os.path.join(self.dir, "disk.img")
        make_disk(self.image)
        self.before = t.digest(self.image)
        self.backups = self.saved()

    @staticmethod
    def saved():
        """The backups on file (the install made one of the blank disk)."""
        return sorted(os.path.join(d, f) for d, _, files in os.walk(os.environ["XDG_STATE_HOME"]) for f in files)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def preview(self, *args):
        return t.run("--disk=" + self.image, "--preview", *args)

    def test_runs_the_disks_sector_and_writes_nothing(self):
        cases = [
            # keys, exit code, what the outcome line says
            ("2", 0, "partition 2 would start (type 0x83, first sector %d); it has 55 AA; DL = 0x80, "
                     "DS:SI = 0000:07CE" % PART2),
            ("KP1", 0, "partition 1 would start (type 0x06, first sector %d)" % PART1),
            ("wait", 7, "no partition would start yet: the boot waits for a key"),
            ("Enter,3", 7, "the boot waits for a key"),  # no default, no third entry: both refused
        ]
        for keys, code, says in cases:
            with self.subTest(keys=keys):
                got, out, err = self.preview("--keys=" + keys)
                self.assertEqual(code, got, err)
                self.assertTrue(out.decode().startswith("  \u25bc\n  1. DOS\n  2. Linux\n"), out)
                self.assertIn(says, out.decode())
                self.assertEqual(b"", err)
        self.assertEqual(self.before, t.digest(self.image))
        self.assertEqual(self.backups, self.saved())

    def test_write_back_is_reported_not_written(self):
        code, out, _ = self.preview("--keys=2")
        self.assertEqual(0, code)
        self.assertIn("the boot would write sector 0, changing partition 2 boot_flag 0x1CE", out.decode())
        self.assertEqual(self.before, t.digest(self.image))

    def test_with_menu_options_the_sector_they_would_write(self):
        code, out, err = self.preview("/d:2", "/t:1")
        self.assertEqual(0, code, err)
        text = out.decode()
        # The edit's own report, then the preview of its sector: the new
        # default, reached by the timeout (no terminal: as --keys=wait).
        self.assertIn("There is a timeout of 1.0 seconds.", text)
        self.assertIn("\n2 \u25bc\n  1. DOS\n  2. Linux\n", text)
        self.assertIn("partition 2 would start", text)
        self.assertEqual("korvane: dry run: nothing written; sector 0 would change in default_slot 0x15C, "
                         "timeout_ticks 0x16C", err.decode().splitlines()[-1])
        self.assertEqual(self.before, t.digest(self.image))
        self.assertEqual(self.backups, self.saved())
        # A boot that starts nothing (exit 7) still ends with the dry run's line.
        code, out, err = self.preview("--keys=wait", "/t:2")
        self.assertEqual(7, code, err)
        self.assertIn("the boot waits for a key", out.decode())
        self.assertEqual("korvane: dry run: nothing written; sector 0 would change in timeout_ticks 0x16C",
                         err.decode().splitlines()[-1])

    def test_reads_a_disk_another_program_holds(self):
        with open(self.image, "r+b") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, out, err = self.preview("--keys=1")
        self.assertEqual(0, code, err)
        self.assertIn("partition 1 would start", out.decode())

    def test_geometry_and_extensions(self):
        # The classic edition reads by cylinder, head and sector: to a BIOS
        # of 16 heads, head 162 of the table's address is no sector.
        code, out, _ = self.preview("--keys=2", "--geometry=16/63")
        self.assertEqual(7, code)
        self.assertIn("the boot sector at sector 10240 (partition 2) could not be read (\"Rd\")", out.decode())
        code, out, _ = self.preview("--keys=2", "--geometry=255/63", "--no-extensions")
        self.assertEqual(0, code)

    def test_a_small_disk_has_the_bios_geometry_not_the_tables(self):
        # sfdisk wrote the CHS fields for 255 heads; a BIOS gives a 200 MiB
        # disk 16. The report says so, the preview boots as that BIOS would,
        # and the LBA edition is not concerned.
        small = os.path.join(self.dir, "small.img")
        t.blank(small, 200 * t.MIB)
        t.sfdisk(small, "label: dos\nstart=%d, size=8192, type=6\nstart=%d, size=8192, type=83\n" % (PART1, PART2))
        with open(small, "r+b") as f, open(self.image, "rb") as big:
            f.write(big.read(440))  # the menu's code and settings, the table kept
            for start in (PART1, PART2):
                f.seek(start * 512 + 510)
                f.write(b"\x55\xaa")
        code, out, err = t.run("--disk=" + small)
        self.assertEqual(0, code, err)
        self.assertEqual(
            'korvane: warning: partition 2: its start cylinder 0, head 162, sector 35 assumes 255 heads and 63 '
            'sectors a track; a BIOS gives this disk (409600 sectors) 16 heads and 63 sectors a track, so the '
            'classic edition would stop at "Rd"; the LBA edition (--edition=lba) reads by the start sector',
            err.decode().splitlines()[-1])
        self.assertEqual(2, len(err.decode().splitlines()), err)
        code, out, _ = t.run("--disk=" + small, "--preview", "--keys=2")
        self.assertEqual(7, code)
        self.assertIn('the boot sector at sector 10240 (partition 2) could not be read ("Rd")', out.decode())
        code, out, _ = t.run("--disk=" + small, "--preview", "--keys=2", "--geometry=255/63")
        self.assertEqual(0, code, out)
        code, _, err = t.run("--disk=" + small, "--edition=lba")
        self.assertEqual(0, code, err)
        self.assertNotIn(b"assumes 255 heads", err)
        code, out, err = t.run("--disk=" + small, "--preview", "--keys=2")
        self.assertEqual(0, code, out)
        self.assertIn("partition 2 would start", out.decode())

    def test_follow_goes_on_into_the_boot_sector(self):
        # Partition 2's boot sector prints a line and waits for a key.
        code = bytes.fromhex("be147c" "ac" "08c0" "7406" "b40e" "cd10" "ebf5" "31c0" "cd16" "ebfe")
        sector = code + b"boot sector of 2\r\n\0"
        with open(self.image, "r+b") as f:
            f.seek(PART2 * 512)
            f.write(sector)
        got, out, err = self.preview("--keys=2", "--follow")
        self.assertEqual(0, got, out + err)
        text = out.decode()
        self.assertTrue(text.startswith("  \u25bc\n  1. DOS\n  2. Linux\nboot sector of 2\n\n"), text)
        self.assertIn("korvane: preview: partition 2 started (its boot sector, sector %d); the boot then waits "
                      "for a key\n" % PART2, text)
        self.assertTrue(text.endswith(
            "korvane: preview: stage 1: sector 0, entered by the BIOS, DL = 0x80\n"
            "korvane: preview: stage 2: sector %d, partition 2's boot sector, DL = 0x80, DS:SI = 0000:07CE\n"
            % PART2), text)
        got, out, _ = self.preview("--keys=2", "--follow", "--json")
        self.assertEqual(0, got)
        preview = json.loads(out)["preview"]
        self.assertEqual("waits_for_key", preview["outcome"])
        self.assertEqual([{"lba": 0, "partition": None, "dl": 0x80, "ds": 0, "si": 0},
                          {"lba": PART2, "partition": 2, "dl": 0x80, "ds": 0, "si": 0x7CE}], preview["chain"])
        # Without --follow the preview ends at the jump, as ever.
        got, out, _ = self.preview("--keys=2")
        self.assertEqual(0, got)
        self.assertNotIn("boot sector of 2", out.decode())
        self.assertNotIn("stage", out.decode())
        # A key wait before any boot sector is entered: 7.
        got, out, _ = self.preview("--keys=wait", "--follow")
        self.assertEqual(7, got)
        self.assertIn("korvane: preview: stage 1: sector 0", out.decode())

    def test_date_and_the_y2k_fix(self):
        # A clock that lost its century, in December: no month has passed
        # since the install recorded this month (any month up to 12).
        code, out, err = self.preview("/y:2026", "--keys=1", "--date=1926-12-04")
        self.assertEqual(0, code, err)
        self.assertIn("the boot would set the clock's date to 2026-12-04", out.decode())

    def test_a_sector_without_the_menu(self):
        # The standard record of --uninstall starts the active partition.
        code, _, err = t.run("--disk=" + self.image, "--uninstall")
        self.assertEqual(0, code, err)
        with open(self.image, "r+b") as f:
            f.seek(0x1BE)
            f.write(b"\x00")  # partition 1 inactive (the uninstall made it active) ...
            f.seek(0x1CE)
            f.write(b"\x80")  # ... and partition 2 active
        code, out, _ = self.preview()
        self.assertEqual(0, code, out)
        self.assertIn("partition 2 would start", out.decode())
        # Code that asks for a service the model does not have.
        with open(self.image, "r+b") as f:
            f.write(b"\xb4\x0a\xcd\x13\xeb\xfe")  # mov ah, 0Ah / int 13h / jmp $
        code, out, _ = self.preview()
        self.assertEqual(7, code)
        self.assertIn("the boot asks for int 13h AH=0Ah, which the preview's BIOS does not have", out.decode())

    def test_refusals(self):
        cases = [
            (["--preview", "--keys=2,PrtSc"], 'korvane: --keys: "PrtSc" is no key'),
            (["--preview", "--date=2026-02-30"], 'korvane: --date is a date as YYYY-MM-DD, not "2026-02-30"'),
            (["--preview", "--geometry=256/63"], "korvane: --geometry is HEADS/SECTORS"),
            (["--preview", "--geometry=16"], "korvane: --geometry is HEADS/SECTORS"),
            (["--preview", "--backup=" + os.path.join(self.dir, "b")], "korvane: --backup does not go with this run"),
            (["--preview", "--uninstall"], "each make a run of their own"),
            (["--keys=2"], "korvane: --keys does not go with this run"),
            (["/d:1", "--no-extensions"], "korvane: --no-extensions does not go with this run"),
            (["--follow"], "korvane: --follow does not go with this run"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                # A disk that is not there: refused before any disk is read.
                code, out, err = t.run("--disk=" + os.path.join(self.dir, "none.img"), *args)
                self.assertEqual(2, code, err)
                self.assertIn(line, err.decode())
                self.assertEqual(b"", out)


class Engine(unittest.TestCase):
    """The preview's engine, and Unicorn with it, is loaded by a preview
    alone: the program does not link it, and runs without it."""

    def test_the_program_does_not_link_unicorn(self):
        needed = subprocess.run(["readelf", "-d", t.KORVANE], capture_output=True, check=True).stdout
        self.assertIn(b"(NEEDED)", needed)
        self.assertNotIn(b"unicorn", needed)

    def test_without_its_engine_a_preview_says_what_to_install(self):
        with open(os.path.join(os.path.dirname(t.KORVANE), "preview-engine.so"), "rb") as f:
            built = f.read()
        # The engine as built, but for the Unicorn it asks for: one that is
        # not there.
        self.assertIn(b"libunicorn.so.2\0", built)
        cases = [
            # what lies beside the program as its engine, the line's end
            (None, "which is not installed: install the package korvane"),
            (b"not a shared object\n", "): install the package korvane again"),
            (built.replace(b"libunicorn.so.2\0", b"libunicorn.so.9\0"),
             "libunicorn.so.9: cannot open shared object file: No such file or directory): "
             "install the package libunicorn2"),
        ]
        for engine, line in cases:
            with self.subTest(engine=engine if engine is None else engine[:20]), tempfile.TemporaryDirectory(prefix="korvane-engine-") as d:
                # A copy of the program, alone in a bin/ of its own: no
                # engine beside it, none installed beside that bin/.
                os.mkdir(os.path.join(d, "bin"))
                korvane = os.path.join(d, "bin", "korvane")
                shutil.copy(t.KORVANE, korvane)
                if engine is not None:
                    with open(os.path.join(d, "bin", "preview-engine.so"), "wb") as f:
                        f.write(engine)
                image = os.path.join(d, "disk.img")
                make_disk(image)
                before = t.digest(image)
                for args in (["--keys=2"], ["--keys=PrtSc"]):  # even before its options are checked
                    p = subprocess.run([korvane, "--disk=" + image, "--preview", *args], capture_output=True,
                                       timeout=60)
                    self.assertEqual(1, p.returncode, p.stderr)
                    self.assertEqual(b"", p.stdout)
                    self.assertTrue(p.stderr.decode().rstrip("\n").endswith(line), p.stderr)
                # Every other run is as it was.
                report = subprocess.run([korvane, "--disk=" + image], capture_output=True, timeout=60)
                self.assertEqual(0, report.returncode, report.stderr)
                self.assertIn(b"Current layout", report.stdout)
                self.assertEqual(before, t.digest(image))


def main():
    t.start()
    code, out, _ = t.run("--help")
    if b"--preview" not in out:
        raise SystemExit("korvane --help lists no --preview")
    unittest.main()


if __name__ == "__main__":
    main()
