"""The installer binary where it could hurt: command lines that do not say
what they mean, disks it must not write, and disks another program holds.

Usage: safety_test.py PATH_TO_KORVANE

Every run names an image file in a temporary directory of its own.
"""
import atexit
import fcntl
import glob
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from expected_texts import text  # on PYTHONPATH (tests/expected)

KORVANE = None
SECTOR = 512
MIB = 1 << 20

NO_DISK = b"korvane: no disk named: give the disk image file or block device as --disk=PATH\n"
EMPTY_MENU = (b": the menu would show no entry with a partition to start, and the disk would not boot "
              b"until a partition is named (/#:name or /o:nnnn); nothing written (--force writes it all "
              b"the same)\n")
GPT_REFUSED = (b": a GPT disk, whose partitions the menu cannot boot; nothing written "
               b"(--force writes it all the same)\n")
FAT_REFUSED = (b": sector 0 is a vfat file system's boot sector, which the write would destroy; "
               b"nothing written\n")
IN_USE = b": in use by another program (Resource temporarily unavailable); nothing written\n"
REWRITTEN = b"Partition table re-written.\n"


def sfdisk(path, table):
    subprocess.run(["sfdisk", "--quiet", path], input=table.encode(), check=True)


def blank(path, size=64 * MIB):
    with open(path, "wb") as f:
        f.truncate(size)


def make_mbr(path):
    """FAT32, Linux and NTFS partitions, as the demo has them."""
    blank(path)
    sfdisk(path, "label: dos\nlabel-id: 0x4b320012\n"
                 "start=2048, size=40960, type=c\nsize=20480, type=83\nsize=20480, type=7\n")


def make_superfloppy(path):
    """FAT32 on the whole image: its boot sector is sector 0."""
    blank(path)
    subprocess.run(["mkfs.fat", "-F", "32", "-i", "4B320013", path], check=True, capture_output=True)


def make_gpt(path):
    blank(path)
    sfdisk(path, "label: gpt\nlabel-id: 4B320014-0000-4000-8000-000000000001\n"
                 "size=20MiB, type=L\nsize=20MiB, type=L\n")


def make_hybrid(path):
    """A GPT record that also lists a partition for BIOS systems."""
    make_gpt(path)
    with open(path, "r+b") as f:
        f.seek(0x1BE + 16)
        # Partition 2: Linux, where the GPT's second partition lies.
        f.write(b"\0" + chs(43008) + b"\x83" + chs(43008 + 40959) + (43008).to_bytes(4, "little")
                + (40960).to_bytes(4, "little"))


def make_fresh(path):
    blank(path)


def make_far(path):
    """A sparse 16 GiB image whose second partition starts at 10 GiB,
    beyond cylinder 1023 of 255 heads and 63 sectors."""
    blank(path, 16 << 30)
    sfdisk(path, "label: dos\nlabel-id: 0x4b320015\n"
                 "start=2048, size=40960, type=c\nstart=20971520, size=40960, type=83\n")


def make_menu(path):
    """make_mbr's image with the menu installed (the classic edition), its
    first partition named."""
    make_mbr(path)
    rc, _, err = run("--disk=" + path, "/1:DOS")
    assert rc == 0, err


IMAGES = {"mbr": make_mbr, "fat": make_superfloppy, "gpt": make_gpt, "hybrid": make_hybrid,
          "fresh": make_fresh, "far": make_far, "menu": make_menu}


def digest(path, start=0):
    """SHA-256 over the image from `start`: its size and every 4 KiB block
    that is not all zeros, with its offset. Holes of a sparse image are
    zeros and are not read, so a 16 GiB image hashes in no time."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        h.update(b"%d" % size)
        offset = start
        while offset < size:
            try:
                offset = os.lseek(f.fileno(), offset, os.SEEK_DATA)
            except OSError:
                break  # only a hole is left
            end = os.lseek(f.fileno(), offset, os.SEEK_HOLE)
            f.seek(offset)
            while offset < end:
                block = f.read(min(4096 - offset % 4096, end - offset))
                if block.strip(b"\0"):
                    h.update(b"@%d:" % offset + block)
                offset += len(block)
    return h.hexdigest()


def chs(lba):
    """The cylinder/head/sector bytes of `lba` for 255 heads, 63 sectors."""
    c, h, s = lba // (255 * 63), lba // 63 % 255, lba % 63 + 1
    return bytes([h, s | (c >> 8) << 6, c & 0xFF])


# The line of the automatic backup before a foreign sector is replaced
# (way_back_test.py's subject): left out of the stderr compared here.
BACKUP_LINE = re.compile(rb"^korvane: sector 0 as it was is saved in .*\n", re.M)


def run(*args, cwd=None):
    p = subprocess.run([KORVANE, *args], capture_output=True, timeout=60, cwd=cwd)
    return p.returncode, p.stdout, BACKUP_LINE.sub(b"", p.stderr)


class Workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-safety-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def image(self, kind, name="disk.img"):
        path = os.path.join(self.dir, name)
        IMAGES[kind](path)
        return path


# The command lines that once wrote where nobody meant to, or destroyed
# what they could have recognised. "{disk}" is the image's name, run in its
# directory; "{path}" its absolute path. The image is either "unchanged" or
# "written": sector 0 new, every byte behind it as before.
WHY = [
    # what it shows, image, arguments, exit code, standard error, image
    ("a device among the options", "mbr", ["--disk={disk}", "/dev/sdb", "/1:DOS"], 2,
     b"korvane: /dev/sdb: a disk is named with --disk=PATH\n", "unchanged"),
    ("no disk named", "mbr", ["/1:DOS"], 2, NO_DISK, "unchanged"),
    ("a bare image name", "mbr", ["{disk}", "/1:DOS"], 2,
     b"korvane: disk.img: a disk is named with --disk=PATH\n", "unchanged"),
    ("a bare image path", "mbr", ["{path}", "/1:DOS"], 2,
     b"korvane: {path}: a disk is named with --disk=PATH\n", "unchanged"),
    ("one dash of --disk", "mbr", ["-disk={disk}", "/1:DOS"], 2, NO_DISK, "unchanged"),
    ("--disk after the options", "mbr", ["/1:DOS", "--disk={disk}"], 0, b"", "written"),
    ("--yes", "mbr", ["--disk={disk}", "--yes"], 2,
     b"korvane: unknown option --yes (see korvane --help)\n", "unchanged"),
    ("--timeout=5", "mbr", ["--disk={disk}", "--timeout=5", "/1:DOS"], 2,
     b"korvane: unknown option --timeout (see korvane --help)\n", "unchanged"),
    ("--debug", "mbr", ["--disk={disk}", "/1:DOS", "--debug"], 2,
     b"korvane: unknown option --debug (see korvane --help)\n", "unchanged"),
    ("--hide", "mbr", ["--disk={disk}", "--hide"], 2,
     b"korvane: unknown option --hide (see korvane --help)\n", "unchanged"),
    ("a FILE left out, before an option", "mbr", ["--disk={disk}", "--backup", "--dry-run", "/1:A"], 2,
     b'korvane: --backup takes its value after "=": --backup=FILE\n', "unchanged"),
    ("a PATH left out, before an option", "mbr", ["--disk", "--force", "/1:A"], 2,
     b"korvane: --disk needs a PATH: --disk=PATH\n", "unchanged"),
    ("two prefixes of the installer's own", "mbr", ["--disk={disk}", "--t:5", "/1:DOS"], 0, b"",
     "written"),
    ("a FAT32 superfloppy", "fat", ["--disk={disk}", "/1:STICK", "/t:5"], 4,
     b"korvane: disk.img" + FAT_REFUSED, "unchanged"),
    ("... with --force all the same", "fat", ["--disk={disk}", "--force", "/1:STICK"], 4,
     b"korvane: disk.img" + FAT_REFUSED, "unchanged"),
    ("a GPT disk", "gpt", ["--disk={disk}", "/1:A"], 4, b"korvane: disk.img" + GPT_REFUSED,
     "unchanged"),
    ("a GPT disk, forced", "gpt", ["--disk={disk}", "/1:A", "--force"], 0, b"", "written"),
    ("a hybrid GPT record", "hybrid", ["--disk={disk}", "/2:LINUX"], 0,
     b"korvane: disk.img: warning: a hybrid GPT record: the menu boots only the partitions "
     b"this record lists\n", "written"),
    ("a menu with no entry", "fresh", ["--disk={disk}", "/t:5"], 4,
     b"korvane: disk.img" + EMPTY_MENU, "unchanged"),
    ("a menu whose one entry is an empty slot", "fresh", ["--disk={disk}", "/1:DOS"], 4,
     b"korvane: disk.img" + EMPTY_MENU, "unchanged"),
    ("... and one more with a partition", "mbr", ["--disk={disk}", "/o:41", "/4:EMPTY"], 0,
     b"", "written"),
    ("a menu with no entry, forced", "fresh", ["--force", "--disk={disk}", "/t:5"], 0, b"",
     "written"),
    ("a partition beyond cylinder 1023", "far", ["--disk={disk}", "/1:DOS", "/2:FAR"], 0,
     b"korvane: warning: partition 2 starts beyond cylinder 1023 (sector 20971520): "
     b"the classic edition cannot start it; --edition=lba can\n", "written"),
    ("... with the LBA edition, which reads it", "far", ["--disk={disk}", "--edition=lba", "/1:DOS", "/2:FAR"],
     0, b"", "written"),
    ("an edition alone is an edit", "menu", ["--disk={disk}", "--edition=lba"], 0, b"", "written"),
    ("... the one installed changes nothing", "menu", ["--disk={disk}", "--edition=classic"], 0, b"",
     "unchanged"),
    ("an edition that does not exist", "mbr", ["--disk={disk}", "--edition=fast", "/1:DOS"], 2,
     b'korvane: --edition is lba or classic, not "fast"\n', "unchanged"),
    ("options that do nothing, with a write", "mbr",
     ["--disk={disk}", "/1:DOS", "/t5", "/d:9", "/1-5", "/1DOS"], 0,
     b'korvane: warning: "/t5" is ignored: expected /t:seconds\n'
     b'korvane: warning: "/d:9" is ignored: expected /d:n (n 1 to 4) or /d-\n'
     b'korvane: warning: "/1-5" is read as "/1-": expected /#-nnnn with digits 1 to 4\n'
     b'korvane: warning: "/1DOS" is ignored: expected /#:name or /#-nnnn\n', "written"),
    ("options that do nothing, alone", "mbr", ["--disk={disk}", "/t5", "/d:9"], 0,
     b'korvane: warning: "/t5" is ignored: expected /t:seconds\n'
     b'korvane: warning: "/d:9" is ignored: expected /d:n (n 1 to 4) or /d-\n', "unchanged"),
    ("values stored out of range", "mbr",
     ["--disk={disk}", "/1:ABCDEFGHIJKLM", "/t:3600", "/y:1999", "/o:1x2", "/d:2", "/yes"], 0,
     b'korvane: warning: "/1:ABCDEFGHIJKLM" is read as "/1:ABCDEFGHIJ": expected a name of at '
     b'most 10 characters\n'
     b'korvane: warning: "/t:3600" stores 7 ticks (0.4 seconds): expected /t:seconds, from 0 to 3599.5\n'
     b'korvane: warning: "/y:1999" stores nothing: expected /y:year, a year from 2000 to 2099\n'
     b'korvane: warning: "/o:1x2" is read as "/o:1": expected /o:nnnn, at most four digits 1 to 4\n'
     b'korvane: warning: "/yes" is read as "/y": expected /y, /y:year or /y-\n'
     b'korvane: warning: "/d:2" leaves no default: menu position 2 shows no entry\n', "written"),
]


class WhyCommandLines(Workdir):
    def test_each_command_line(self):
        for what, kind, args, code, err, effect in WHY:
            with self.subTest(what):
                disk = self.image(kind)
                before, rest_before = digest(disk), digest(disk, SECTOR)
                fill = lambda t: t.replace("{disk}", "disk.img").replace("{path}", disk)
                rc, out, got_err = run(*map(fill, args), cwd=self.dir)
                self.assertEqual(code, rc)
                self.assertEqual(fill(err.decode()).encode(), got_err)
                if effect == "unchanged":
                    self.assertEqual(before, digest(disk))
                    if code != 0:
                        self.assertNotIn(REWRITTEN, out)
                else:
                    self.assertNotEqual(before, digest(disk))
                    self.assertEqual(rest_before, digest(disk, SECTOR))
                    self.assertIn(REWRITTEN, out)
                os.remove(disk)

    def test_report_runs_need_no_guard(self):
        # Reading is harmless: a superfloppy, a GPT disk or a fresh one is
        # reported, and nothing is said on standard error.
        for kind in ("fat", "gpt", "fresh"):
            disk = self.image(kind)
            before = digest(disk)
            rc, out, err = run("--disk=" + disk)
            self.assertEqual((0, b""), (rc, err), kind)
            self.assertIn(b"Current layout...\n", out, kind)
            self.assertEqual(before, digest(disk), kind)
            os.remove(disk)


class ReadOnly(Workdir):
    def test_a_disk_that_cannot_be_written_fails_before_any_backup(self):
        disk = self.image("mbr")  # a foreign sector: a write would back it up first
        state = os.path.join(self.dir, "state")
        os.chmod(disk, 0o444)
        before = digest(disk)
        command = [KORVANE, "--disk=" + disk, "/1:DOS"]
        if os.geteuid() == 0:
            # Root passes permission checks; without these capabilities the
            # file's mode bits hold for it as for anyone.
            command = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--",
                       *command]
        p = subprocess.run(command, capture_output=True, timeout=60,
                           env=dict(os.environ, XDG_STATE_HOME=state))
        self.assertEqual(1, p.returncode)
        self.assertEqual(b"korvane: " + disk.encode() + b": cannot write sector 0: Permission denied\n"
                         + text("write_failed"), p.stderr)
        self.assertNotIn(REWRITTEN, p.stdout)
        self.assertEqual([], glob.glob(os.path.join(state, "**", "*.bin"), recursive=True))
        self.assertEqual(before, digest(disk))


class Held(Workdir):
    """Another program holds the image: nothing is written."""

    def start_stalled_korvane(self, disk, *args):
        """A korvane run that has read (and locked) the disk and then waits,
        its standard output a full pipe, before it writes."""
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 65536)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        proc = subprocess.Popen([KORVANE, "--disk=" + disk, *args], stdout=write_end,
                                stderr=subprocess.PIPE)
        os.close(write_end)
        self.addCleanup(self._end, proc, read_end)
        # It has the lock once a lock test on the image fails.
        deadline = time.monotonic() + 10
        while not self._locked(disk):
            self.assertIsNone(proc.poll(), "the first run ended early")
            self.assertLess(time.monotonic(), deadline, "the first run never took its lock")
            time.sleep(0.01)
        return proc, read_end

    @staticmethod
    def _locked(disk):
        # struct flock: a write lock on the whole file, l_pid 0 as OFD locks want.
        whole = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        with open(disk, "r+b") as f:
            try:
                fcntl.fcntl(f, fcntl.F_OFD_SETLK, whole)
            except OSError:
                return True
        return False

    @staticmethod
    def _end(proc, read_end):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
        try:
            os.close(read_end)
        except OSError:
            pass

    @staticmethod
    def drain(proc, read_end):
        out = b""
        while chunk := os.read(read_end, 65536):
            out += chunk
        os.close(read_end)
        err = proc.stderr.read()
        proc.stderr.close()
        return proc.wait(timeout=30), out, BACKUP_LINE.sub(b"", err)

    def test_a_second_korvane_waits_for_nobody(self):
        disk = self.image("mbr")
        first, pipe = self.start_stalled_korvane(disk, "/1:FIRST")
        before = digest(disk)
        rc, out, err = run("--disk=" + disk, "/1:SECOND")
        self.assertEqual((5, disk.encode() + IN_USE), (rc, err[len(b"korvane: "):]))
        self.assertEqual(before, digest(disk))
        # The first one goes on and writes.
        rc, out, err = self.drain(first, pipe)
        self.assertEqual((0, b""), (rc, err))
        with open(disk, "rb") as f:
            self.assertEqual(b"FIRST\r\n", f.read()[0x178:0x17F])

    def test_a_sector_changed_since_the_read_is_not_overwritten(self):
        disk = self.image("mbr")
        first, pipe = self.start_stalled_korvane(disk, "/1:FIRST")
        # Someone who takes no lock writes sector 0 meanwhile.
        with open(disk, "r+b") as f:
            f.seek(0x1B8)
            f.write(b"\x99\x99\x99\x99")
        changed = digest(disk)
        rc, out, err = self.drain(first, pipe)
        self.assertEqual(4, rc)
        self.assertEqual(b"korvane: " + disk.encode()
                         + b": sector 0 changed since it was read; nothing written\n", err)
        self.assertEqual(changed, digest(disk))

    @unittest.skipUnless(shutil.which("qemu-system-i386"), "needs qemu-system-i386")
    def test_a_running_emulator_keeps_its_image(self):
        disk = self.image("mbr")
        sock = os.path.join(self.dir, "monitor.sock")
        # Stopped before its first instruction (-S): it only holds the image.
        qemu = subprocess.Popen(
            ["qemu-system-i386", "-S", "-display", "none", "-net", "none", "-m", "16",
             "-drive", "file=%s,format=raw,if=ide,index=0" % disk,
             "-monitor", "unix:%s,server=on,wait=off" % sock],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def end_qemu():
            if qemu.poll() is None:
                qemu.kill()
            qemu.wait()
            qemu.stderr.close()
        self.addCleanup(end_qemu)
        # The monitor greets once QEMU is set up, its image open and locked.
        deadline = time.monotonic() + 30
        while True:
            if qemu.poll() is not None:
                self.fail("QEMU ended: %r" % qemu.stderr.read())
            self.assertLess(time.monotonic(), deadline, "QEMU's monitor never came up")
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(10)
                    s.connect(sock)
                    greeting = b""
                    while b"(qemu)" not in greeting:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        greeting += chunk
                    if b"(qemu)" in greeting:
                        break
            except OSError:
                time.sleep(0.05)
        before = digest(disk)
        rc, out, err = run("--disk=" + disk, "/1:DOS", "/t:5")
        self.assertEqual(5, rc)
        self.assertEqual(b"korvane: " + disk.encode() + IN_USE, err)
        self.assertNotIn(REWRITTEN, out)
        self.assertEqual(before, digest(disk))
        # A report run only reads, and may.
        self.assertEqual(0, run("--disk=" + disk)[0])
        end_qemu()
        self.assertEqual(0, run("--disk=" + disk, "/1:DOS")[0])


if __name__ == "__main__":
    # The installer's backups of the test images' sectors go to a folder of
    # this run's own, never to a real home.
    state_home = tempfile.mkdtemp(prefix="korvane-state-")
    atexit.register(shutil.rmtree, state_home, True)
    os.environ["XDG_STATE_HOME"] = state_home
    KORVANE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
