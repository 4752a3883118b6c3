"""The way back and forward through the binary, on image files: dry runs,
backups, restore, uninstall and rescan.

Usage: way_back_test.py PATH_TO_KORVANE PATH_TO_STANDARD_MBR_BIN

Every run names an image in a temporary directory of its own, and
XDG_STATE_HOME points into it, so no backup ever lands in a real home.
"""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KORVANE = None
STANDARD_MBR = None
SECTOR = 512
MIB = 1 << 20

MAGIC = 0x168
ENTRIES = 0x178
DISK_ID = 0x1B8
TABLE = 0x1BE
BOOT_ORDER = 0x16E
DEFAULT_SLOT = 0x15C
REWRITTEN = b"Partition table re-written.\n"
BACKUP_LINE = re.compile(rb"^korvane: sector 0 as it was is saved in (\S+)$", re.M)
DRY_RUN_LINE = re.compile(rb"korvane: dry run: nothing written; (?:sector 0 would change in )?(.*)\n\Z")
LABEL_ID = 0x4B320013


def sfdisk(*args, table=None):
    """sfdisk as a user runs it on an image: sfdisk ARGS... (the table on stdin)."""
    subprocess.run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", *args],
                   input=table.encode() if table else None, check=True, capture_output=True)


def make_foreign(path):
    """FAT32 (active), Linux and NTFS partitions behind boot code of another
    program: every byte of sector 0 is one to give back."""
    with open(path, "wb") as f:
        f.truncate(64 * MIB)
    sfdisk(path, table="label: dos\nlabel-id: 0x%08x\n"
                       "start=2048, size=40960, type=c, bootable\nsize=20480, type=83\n"
                       "size=20480, type=7\n" % LABEL_ID)
    with open(path, "r+b") as f:
        f.write(bytes((0xEB, 0x63)) + bytes((i * 13 + 7) & 0xFF for i in range(2, DISK_ID)))
        f.seek(SECTOR)
        f.write(bytes(range(256)) * 8)


def sector0(path):
    with open(path, "rb") as f:
        return f.read(SECTOR)


def write_sector0(path, data):
    with open(path, "r+b") as f:
        f.write(data)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def part_type(sector, n):
    return sector[TABLE + 16 * (n - 1) + 4]


def set_part_type(path, n, t):
    s = bytearray(sector0(path))
    s[TABLE + 16 * (n - 1) + 4] = t
    write_sector0(path, bytes(s))


def saved_type(sector, n):
    return sector[ENTRIES + 16 * (n - 1) + 15]


def order_words(sector):
    return [int.from_bytes(sector[BOOT_ORDER + 2 * i:BOOT_ORDER + 2 * i + 2], "little") for i in range(4)]


def shown_partitions(sector):
    return [((w & 0x7FFF) * 2 - 0x778) // 16 + 1 for w in order_words(sector) if w & 0x8000]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-way-back-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.state = os.path.join(self.dir, "state")
        self.img = os.path.join(self.dir, "disk.img")
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)
        self.env.pop("HOME", None)

    def run_korvane(self, *args, env=None, img=None):
        proc = subprocess.run([KORVANE, "--disk=" + (img or self.img), *args], capture_output=True,
                              timeout=30, env=env or self.env)
        return proc.returncode, proc.stdout, proc.stderr

    def ok(self, *args, **kw):
        rc, out, err = self.run_korvane(*args, **kw)
        self.assertEqual(0, rc, (args, out, err))
        return out, err

    def backups(self):
        return sorted(glob.glob(os.path.join(self.state, "korvane", "*")))

    def install(self, *options):
        out, err = self.ok(*options)
        self.assertIn(REWRITTEN, out)
        return err


class DryRun(Case):
    """Every kind of write, dry: the same checks and output, nothing on the
    disk or in the backups, and a last line naming the fields."""

    def test_each_write_goes_through_its_checks_and_writes_nothing(self):
        make_foreign(self.img)
        saved = os.path.join(self.dir, "saved.bin")
        with open(saved, "wb") as f:
            f.write(sector0(self.img))
        cases = [
            ("an install", ["/1:DOS", "/t:5"], None,
             [b"code area 0x000-0x15B", b"timeout_ticks 0x16C-0x16D", b"entry 1 name 0x178-0x184"]),
            ("an uninstall", ["--uninstall"], ["/1:DOS", "/2:Linux"], [b"boot code 0x000-"]),
            ("a restore", ["--restore=" + saved], ["/1:DOS"], [b"boot code 0x000-"]),
            ("a rescan", ["--rescan"], ["/1:DOS"], [b"entry 2 saved_type 0x197"]),
        ]
        for what, args, before, fields in cases:
            with self.subTest(what):
                make_foreign(self.img)
                if before:
                    self.install(*before)
                if what == "a rescan":
                    set_part_type(self.img, 2, 0x07)
                shutil.rmtree(self.state, ignore_errors=True)
                copy = os.path.join(self.dir, "copy.img")
                shutil.copyfile(self.img, copy)
                image = digest(self.img)

                rc, out, err = self.run_korvane("--dry-run", *args)
                self.assertEqual(0, rc, err)
                self.assertEqual(image, digest(self.img), "the disk is unchanged")
                self.assertEqual([], self.backups(), "no backup of a write that did not happen")
                line = DRY_RUN_LINE.search(err)
                self.assertIsNotNone(line, err)
                for field in fields:
                    self.assertIn(field, line.group(1))
                # The same run for real prints what the dry run printed.
                rc2, out2, _ = self.run_korvane(*args, img=copy)
                self.assertEqual((0, out2), (rc, out))
                self.assertNotEqual(image, digest(copy))

    def test_a_refused_write_is_refused_dry_too(self):
        make_foreign(self.img)
        self.install("/1:DOS")
        image = digest(self.img)
        rc, _, err = self.run_korvane("--dry-run", "/o:")
        self.assertEqual(4, rc, err)
        self.assertEqual(image, digest(self.img))

    def test_a_run_that_would_change_nothing_says_so(self):
        make_foreign(self.img)
        self.install("/1:DOS")
        image = digest(self.img)
        for what, args, stdout in (("a report", [], b"Current layout...\n"),
                                   ("an option that stores what is there", ["/t:0"], REWRITTEN)):
            with self.subTest(what):
                rc, out, err = self.run_korvane("--dry-run", *args)
                self.assertEqual(0, rc, err)
                self.assertIn(stdout, out)
                self.assertEqual(b"nothing would change", DRY_RUN_LINE.search(err).group(1))
                self.assertEqual(image, digest(self.img))


class Backups(Case):
    def test_a_foreign_sector_is_saved_before_it_is_replaced_and_the_path_printed(self):
        make_foreign(self.img)
        original = sector0(self.img)
        err = self.install("/1:DOS")
        found = BACKUP_LINE.search(err)
        self.assertIsNotNone(found, err)
        path = found.group(1).decode()
        self.assertEqual([path], self.backups())
        self.assertRegex(os.path.basename(path), r"^sector0-%08x-\d{8}T\d{6}\.\d{3}Z\.bin$" % LABEL_ID)
        with open(path, "rb") as f:
            self.assertEqual(original, f.read())
        self.assertEqual(0o700, os.stat(os.path.dirname(path)).st_mode & 0o777)
        # Our own sector is not foreign: a second edit makes no backup.
        _, err = self.ok("/t:5")
        self.assertIsNone(BACKUP_LINE.search(err), err)
        self.assertEqual([path], self.backups())

    def test_without_xdg_state_home_the_backup_goes_under_home(self):
        make_foreign(self.img)
        home = os.path.join(self.dir, "home")
        env = dict(self.env, HOME=home)
        env.pop("XDG_STATE_HOME")
        _, err = self.ok("/1:DOS", env=env)
        path = BACKUP_LINE.search(err).group(1).decode()
        self.assertEqual(os.path.join(home, ".local", "state", "korvane"), os.path.dirname(path))

    def test_a_backup_that_cannot_be_written_leaves_the_disk_unchanged(self):
        make_foreign(self.img)
        blocker = os.path.join(self.dir, "a-file")
        open(blocker, "w").close()
        image = digest(self.img)
        for what, env in (("a state directory that cannot be made",
                           dict(self.env, XDG_STATE_HOME=os.path.join(blocker, "state"))),
                          ("no place for backups at all",
                           {k: v for k, v in self.env.items() if k != "XDG_STATE_HOME"})):
            with self.subTest(what):
                rc, out, err = self.run_korvane("/1:DOS", env=env)
                self.assertEqual(6, rc, err)
                self.assertNotIn(REWRITTEN, out)
                self.assertIn(b"nothing written", err)
                self.assertEqual(image, digest(self.img))

    def test_backup_option_saves_the_sector_as_read_and_never_replaces_a_file(self):
        make_foreign(self.img)
        original = sector0(self.img)
        report = os.path.join(self.dir, "report.bin")
        self.ok("--backup=" + report)
        edit = os.path.join(self.dir, "edit.bin")
        self.install("--backup=" + edit, "/1:DOS")
        for path in (report, edit):
            with open(path, "rb") as f:
                self.assertEqual(original, f.read(), path)
        image = digest(self.img)
        rc, out, err = self.run_korvane("--backup=" + edit, "/2:Linux")
        self.assertEqual(6, rc, err)
        self.assertIn(b"exists", err)
        self.assertEqual(b"", out)
        self.assertEqual(image, digest(self.img))
        with open(edit, "rb") as f:
            self.assertEqual(original, f.read())


class Restore(Case):
    def saved_file(self, data):
        path = os.path.join(self.dir, "saved.bin")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_foreign_install_restore_gives_the_original_sector_back(self):
        make_foreign(self.img)
        original = sector0(self.img)
        backup = BACKUP_LINE.search(self.install("/1:DOS", "/2:Linux", "/1-2")).group(1).decode()
        # A boot hid partition 2 (0x83 becomes 0x10): the restore undoes it.
        set_part_type(self.img, 2, 0x10)
        menu = sector0(self.img)
        out, err = self.ok("--restore=" + backup)
        self.assertEqual(original, sector0(self.img))
        # The restore kept a copy of the menu sector it replaced.
        copies = [p for p in self.backups() if p != backup]
        self.assertEqual(1, len(copies), self.backups())
        with open(copies[0], "rb") as f:
            self.assertEqual(menu, f.read())

    def test_a_table_changed_since_the_backup_is_kept_unless_all_is_asked_and_forced(self):
        make_foreign(self.img)
        original = sector0(self.img)
        saved = self.saved_file(original)
        self.install("/1:DOS")
        sfdisk("--append", self.img, table="size=20480, type=83\n")
        now = sector0(self.img)
        self.assertNotEqual(original[TABLE:], now[TABLE:])

        self.ok("--restore=" + saved)
        self.assertEqual(original[:TABLE] + now[TABLE:], sector0(self.img))

        image = digest(self.img)
        rc, _, err = self.run_korvane("--restore-all=" + saved)
        self.assertEqual(4, rc, err)
        self.assertEqual(image, digest(self.img))
        self.ok("--restore-all=" + saved, "--force")
        self.assertEqual(original, sector0(self.img))

    def test_restore_all_with_the_same_table_writes_every_byte(self):
        make_foreign(self.img)
        original = sector0(self.img)
        saved = self.saved_file(original)
        self.install("/1:DOS")
        self.ok("--restore-all=" + saved)
        self.assertEqual(original, sector0(self.img))

    def test_a_file_that_is_no_saved_sector_is_refused(self):
        make_foreign(self.img)
        self.install("/1:DOS")
        image = digest(self.img)
        good = sector0(self.img)
        cases = [
            ("511 bytes", good[:511], b"exactly 512 bytes"),
            ("513 bytes", good + b"\0", b"exactly 512 bytes"),
            ("no signature", good[:510] + b"\xAA\x55", b"0x55 0xAA"),
            ("an empty file", b"", b"exactly 512 bytes"),
        ]
        for what, data, reason in cases:
            with self.subTest(what):
                path = self.saved_file(data)
                for option in ("--restore=", "--restore-all="):
                    rc, _, err = self.run_korvane(option + path)
                    self.assertEqual(6, rc, err)
                    self.assertIn(reason, err)
                    self.assertEqual(image, digest(self.img))
        rc, _, err = self.run_korvane("--restore=" + os.path.join(self.dir, "missing.bin"))
        self.assertEqual(6, rc, err)
        self.assertEqual(image, digest(self.img))


class Uninstall(Case):
    def test_the_menu_gives_way_to_the_standard_record_with_the_table_kept(self):
        make_foreign(self.img)
        original = sector0(self.img)
        self.install("/1:DOS", "/2:Linux", "/3:NT", "/1-23")
        # A boot of entry 1 hid 2 and 3 (0x83 -> 0x10, 0x07 -> 0x17).
        set_part_type(self.img, 2, 0x10)
        set_part_type(self.img, 3, 0x17)
        out, err = self.ok("--uninstall")
        now = sector0(self.img)
        with open(STANDARD_MBR, "rb") as f:
            self.assertEqual(f.read()[:DISK_ID], now[:DISK_ID])
        self.assertEqual(original[DISK_ID:], now[DISK_ID:], "disk id, table with its types, signature")
        self.assertIn(b"Partition 2 has its type Linux native (0x83) back.\n", out)
        self.assertIn(b"Partition 3 has its type HPFS / NTFS (0x07) back.\n", out)

    def test_with_no_active_partition_the_default_entrys_is_made_active(self):
        make_foreign(self.img)
        self.install("/1:DOS", "/2:Linux", "/d:2")
        s = bytearray(sector0(self.img))
        s[TABLE] = 0
        write_sector0(self.img, bytes(s))
        out, _ = self.ok("--uninstall")
        now = sector0(self.img)
        self.assertEqual([0x00, 0x80, 0x00, 0x00], [now[TABLE + 16 * i] for i in range(4)])
        self.assertIn(b"Partition 2, the default entry's, is made active", out)

    def test_refusals(self):
        make_foreign(self.img)
        image = digest(self.img)
        rc, _, err = self.run_korvane("--uninstall")
        self.assertEqual(4, rc, err)
        self.assertIn(b"no korvane menu", err)
        self.assertEqual(image, digest(self.img))
        self.install("/1:DOS")
        image = digest(self.img)
        for args in (["--uninstall", "/t:5"], ["--uninstall", "--rescan"],
                     ["--uninstall", "--restore=x.bin"], ["--restore=x.bin", "--restore-all=x.bin"]):
            with self.subTest(args):
                rc, out, err = self.run_korvane(*args)
                self.assertEqual((2, b""), (rc, out), err)
                self.assertEqual(image, digest(self.img))


class Rescan(Case):
    def test_a_new_type_an_added_and_a_removed_partition(self):
        make_foreign(self.img)
        self.install("/1:DOS", "/2:Linux", "/3:NT", "/d:3")
        # A boot of entry 1 hid partition 3 as 0x17: the menu's own doing.
        set_part_type(self.img, 3, 0x17)
        sfdisk("--part-type", self.img, "2", "b")
        out, err = self.ok("--rescan")
        self.assertIn(REWRITTEN, out)
        now = sector0(self.img)
        self.assertEqual([0x0C, 0x0B, 0x07, 0x00], [saved_type(now, n) for n in range(1, 5)])
        self.assertEqual([1, 2, 3], shown_partitions(now))
        self.assertEqual(1, len(err.splitlines()), err)
        self.assertIn(b"partition 2", err)
        self.assertRegex(out.decode(), r"2   DOS FAT32 \(0x0B\)   0x80 .*Linux")

        sfdisk("--append", self.img, table="size=8192, type=83\n")
        _, err = self.ok("--rescan", "/4:New")
        now = sector0(self.img)
        self.assertEqual(0x83, saved_type(now, 4))
        self.assertEqual([1, 2, 3, 4], shown_partitions(now))
        self.assertIn(b"partition 4", err)

        sfdisk("--delete", self.img, "1")
        _, err = self.ok("--rescan")
        now = sector0(self.img)
        self.assertEqual(0x00, saved_type(now, 1))
        self.assertEqual([2, 3, 4], shown_partitions(now))
        self.assertEqual(ord("2"), now[DEFAULT_SLOT], "the default follows partition 3")
        self.assertIn(b"partition 1", err)

    def test_nothing_changed_writes_nothing(self):
        make_foreign(self.img)
        self.install("/1:DOS")
        set_part_type(self.img, 2, 0x10)
        image = digest(self.img)
        out, err = self.ok("--rescan")
        self.assertIn(b"No data changed.\n", out)
        self.assertEqual(b"", err)
        self.assertEqual(image, digest(self.img))


if __name__ == "__main__":
    KORVANE = os.path.abspath(sys.argv.pop(1))
    STANDARD_MBR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
