"""KORVANE.COM under DOSBox, held against the Linux build.

DOSBox runs a batch of scenarios in one start: RUNNER.COM (runner.asm) runs
KORVANE.COM once per scenario with handles 1 and 2 in files and records the
exit code, every int 13h call and sector 0 afterwards. The same scenarios
run through the Linux build on a copy of the same image, and the two must
agree byte for byte once DOS's CR LF line ends are read as LF.

Environment: KORVANE (the Linux build), KORVANE_COM, KORVANE_COM_ELF (for
the address of the transfer buffers), RUNNER_COM. Exits with 77 (skipped)
when DOSBox is not installed or KORVANE.COM was not built.
"""

import atexit
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import expected_texts as expected  # tests/expected, on PYTHONPATH

SECTOR = 512
HEADS, SECTORS, CYLINDERS = 16, 63, 20
DOSBOX_LIMIT = 60

DOSBOX_CONF = """\
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
"""

READ_ERROR = expected.text("read_failed")
WRITE_ERROR = expected.text("write_failed")


def tool_paths():
    return {name: os.environ.get(name, "") for name in
            ("KORVANE", "KORVANE_COM", "KORVANE_COM_ELF", "RUNNER_COM")}


def why_skip():
    paths = tool_paths()
    if shutil.which("dosbox") is None:
        return "dosbox is not installed (scripts/setup installs it)"
    if not os.path.isfile(paths["KORVANE_COM"]):
        return ("KORVANE.COM was not built: the configure step says why "
                "(it needs GNU g++ with -m16)")
    for name in ("KORVANE", "RUNNER_COM", "KORVANE_COM_ELF"):
        if not os.path.isfile(paths[name]):
            return "%s not found at %r" % (name, paths[name])
    return None


def make_image(path):
    """A small disk of the geometry DOSBox is told, partitioned by sfdisk."""
    with open(path, "wb") as f:
        f.truncate(HEADS * SECTORS * CYLINDERS * SECTOR)
    table = ("label: dos\nlabel-id: 0x4b320e2e\n"
             "start=63, size=8001, type=6, bootable\n"
             "start=8064, size=6048, type=83\n"
             "start=14112, size=4032, type=b\n")
    subprocess.run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path],
                   input=table.encode(), check=True, capture_output=True)


def read_sector0(path):
    with open(path, "rb") as f:
        return f.read(SECTOR)


class Result:
    def __init__(self, out, err, code, sector, calls=()):
        self.out, self.err, self.code, self.sector = out, err, code, sector
        self.calls = list(calls)  # (ax, bx, cx, dx, es, flags) per int 13h call

    def __repr__(self):
        return "Result(code=%r, out=%r, err=%r)" % (self.code, self.out[:60], self.err)


def dos_text(data):
    """DOS text as the Linux build writes it: each CR LF read as LF."""
    return data.replace(b"\r\n", b"\n")


def run_dosbox(workdir, image, scenarios):
    """Runs (tag, faults, arguments) in order in one DOSBox start; returns
    {tag: Result} with the raw DOS output."""
    paths = tool_paths()
    shutil.copy(paths["KORVANE_COM"], os.path.join(workdir, "KORVANE.COM"))
    shutil.copy(paths["RUNNER_COM"], os.path.join(workdir, "RUNNER.COM"))
    lines = ["@echo off"]
    for tag, faults, args in scenarios:
        line = "RUNNER.COM %s %s KORVANE.COM %s" % (tag, faults, args)
        assert len(line) < 120 and not set(line) & set("%<>|"), line
        lines.append(line.rstrip())
    with open(os.path.join(workdir, "R.BAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    conf = os.path.join(workdir, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=workdir)
    command = ["dosbox", "-conf", conf,
               "-c", "mount c %s" % workdir,
               "-c", "imgmount 2 %s -size %d,%d,%d,%d -t hdd -fs none"
                     % (image, SECTOR, SECTORS, HEADS, CYLINDERS),
               "-c", "c:", "-c", "call R.BAT", "-c", "exit"]
    with open(os.path.join(workdir, "dosbox.log"), "wb") as log:
        try:
            subprocess.run(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=subprocess.STDOUT, timeout=DOSBOX_LIMIT, check=True)
        except subprocess.TimeoutExpired:
            raise AssertionError("DOSBox did not finish within %d s" % DOSBOX_LIMIT)

    results = {}
    for tag, _, _ in scenarios:
        def part(ext):
            name = os.path.join(workdir, tag + ext)
            if not os.path.exists(name):
                raise AssertionError("scenario %s left no %s (see %s/dosbox.log)" % (tag, ext, workdir))
            with open(name, "rb") as f:
                return f.read()
        rc = part(".RC")
        log = part(".LOG")
        calls = [struct.unpack_from("<6H", log, i) for i in range(0, len(log), 12)]
        code = rc[0] if rc[1] == 0 else ("exec failed", rc[0], rc[1])
        results[tag] = Result(part(".OUT"), part(".ERR"), code, part(".SEC"), calls)
    return results


def run_linux(image, args):
    result = subprocess.run([tool_paths()["KORVANE"], "--disk", image] + args.split(),
                            capture_output=True, timeout=30)
    sector = read_sector0(image) if os.path.exists(image) else b""
    return Result(result.stdout, result.stderr, result.returncode, sector)


def without_platform_lines(err):
    """The Linux build's stderr without its own "korvane: PATH: ..." lines."""
    return b"".join(line for line in err.splitlines(keepends=True) if not line.startswith(b"korvane: "))


class DosBoxTestCase(unittest.TestCase):
    """Makes a temporary directory and the starting image for one class."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="korvane-dos-")
        cls.dos_image = os.path.join(cls.workdir, "DISK.IMG")
        make_image(cls.dos_image)
        cls.start_sector = read_sector0(cls.dos_image)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)


# Scenarios in order, on one disk: each starts from the sector the previous
# one left.
SAME_AS_LINUX = [
    ("HELP", "/?"),
    ("HELPH", "-H"),
    ("REPORT", ""),
    ("UNKNOWN", "/1:A /x"),
    ("INSTALL", "/1:DOS /2:LINUX /T:5"),
    ("INSTALLD", ""),
    ("EDIT", "/1-2 /2-13 /o:21 /d:2 /y:2005"),
    ("DOMAIN", "/t:1e300"),
    ("NOTHELP", "//?"),
    ("LONGNAME", "/3:ABCDEFGHIJKLMN /t:3599.9 /y-"),
    ("EMPTY", "/d- /t:0.05 /4:x"),
    ("NEGATIVE", "/O:4321 /t:-1"),
    ("IGNORED", "/t /d:9 /y:1999"),
    ("FINAL", ""),
]


class DosMatchesLinux(DosBoxTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        linux_image = os.path.join(cls.workdir, "linux.img")
        shutil.copy(cls.dos_image, linux_image)
        cls.dos = run_dosbox(cls.workdir, cls.dos_image, [(t, "-", a) for t, a in SAME_AS_LINUX])
        cls.linux = {t: run_linux(linux_image, a) for t, a in SAME_AS_LINUX}

    def test_every_scenario_gives_the_same_texts_exit_code_and_sector(self):
        for tag, args in SAME_AS_LINUX:
            with self.subTest(tag, args=args):
                dos, linux = self.dos[tag], self.linux[tag]
                self.assertEqual(dos.code, linux.code)
                self.assertEqual(dos_text(dos.out), linux.out)
                self.assertEqual(dos_text(dos.err), without_platform_lines(linux.err))
                self.assertEqual(dos.sector, linux.sector)

    def test_the_scenarios_reach_the_runs_they_are_named_for(self):
        # Guards the comparison against both builds failing the same way.
        dos = self.dos
        self.assertEqual(dos["HELP"].code, 0)
        self.assertIn(b"Usage: \"KORVANE <options>\"", dos["HELP"].out)
        self.assertEqual(dos["HELP"].calls, [])
        self.assertEqual(dos["REPORT"].sector, self.start_sector)
        self.assertIn(expected.dos_text("current_layout"), dos["REPORT"].out)
        self.assertEqual(dos["UNKNOWN"].code, 1)
        self.assertIn(expected.dos_text("unknown_option"), dos["UNKNOWN"].out)
        self.assertEqual(dos["UNKNOWN"].sector, self.start_sector)

        installed = dos["INSTALL"]
        self.assertEqual(installed.code, 0)
        self.assertIn(expected.dos_text("rewritten"), installed.out)
        self.assertEqual(installed.sector[0x168:0x16A], b"K2")
        self.assertEqual(installed.sector[0x1BE:0x1FE], self.start_sector[0x1BE:0x1FE])
        self.assertEqual(installed.sector[0x1FE:], b"\x55\xAA")
        # A stored name ends in CR LF; DOS text mode makes that CR CR LF.
        self.assertIn(b"  DOS\r\r\n", installed.out)

        domain = dos["DOMAIN"]
        self.assertEqual(domain.code, 3)
        self.assertEqual(domain.err, b"Floating point error: Domain.")
        self.assertEqual(domain.sector, dos["EDIT"].sector)
        self.assertNotEqual(dos["EDIT"].sector, installed.sector)


# The DOS side alone: scripted BIOS failures and the buffer choice.
FAULTS = [
    ("RFAIL", "R3", ""),
    ("RTHIRD", "R2", ""),
    ("RRESET", "R1Z1", ""),
    ("HELPONLY", "R9", "/h"),
    ("WFAIL", "W3", "/1:DOS"),
    ("WTHIRD", "W2", "/2:LINUX"),
]
PADS = [256 * i for i in range(16)]


def buffer_linear(call):
    ax, bx, cx, dx, es, flags = call
    return es * 16 + bx


class DosBiosServices(DosBoxTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        scenarios = [(t, f, a) for t, f, a in FAULTS]
        scenarios += [("PAD%d" % i, "P%d" % pad, "") for i, pad in enumerate(PADS)]
        cls.dos = run_dosbox(cls.workdir, cls.dos_image, scenarios)

    def functions(self, tag):
        return [call[0] >> 8 for call in self.dos[tag].calls]

    def failed(self, tag):
        return [call[5] & 1 for call in self.dos[tag].calls]

    def test_every_request_is_one_sector_at_cylinder_0_head_0_sector_1_of_drive_80h(self):
        for tag, _, _ in FAULTS:
            for ax, bx, cx, dx, es, flags in self.dos[tag].calls:
                with self.subTest(tag, function=ax >> 8):
                    self.assertEqual(dx & 0xFF, 0x80)
                    if ax >> 8 != 0x00:
                        self.assertEqual((ax & 0xFF, cx, dx >> 8), (1, 0x0001, 0))

    def test_a_read_that_keeps_failing_is_tried_three_times(self):
        run = self.dos["RFAIL"]
        self.assertEqual(self.functions("RFAIL"), [2, 0, 2, 0, 2])
        self.assertEqual(self.failed("RFAIL"), [1, 0, 1, 0, 1])
        self.assertEqual((run.code, run.out, dos_text(run.err)), (1, b"", READ_ERROR))
        self.assertEqual(run.sector, self.start_sector)
        # The Linux build says the same when its disk cannot be read.
        linux = run_linux(os.path.join(self.workdir, "missing.img"), "")
        self.assertEqual((linux.code, without_platform_lines(linux.err)), (1, READ_ERROR))

    def test_a_read_that_succeeds_on_the_third_attempt_gives_the_report(self):
        self.assertEqual(self.functions("RTHIRD"), [2, 0, 2, 0, 2])
        self.assertEqual(self.failed("RTHIRD"), [1, 0, 1, 0, 0])
        run = self.dos["RTHIRD"]
        self.assertEqual(run.code, 0)
        self.assertIn(expected.dos_text("current_layout"), run.out)

    def test_a_failed_reset_ends_the_read_at_once(self):
        self.assertEqual(self.functions("RRESET"), [2, 0])
        self.assertEqual(self.dos["RRESET"].code, 1)
        self.assertEqual(dos_text(self.dos["RRESET"].err), READ_ERROR)

    def test_a_help_only_run_never_touches_the_disk(self):
        run = self.dos["HELPONLY"]
        self.assertEqual((run.code, run.calls, run.err), (0, [], b""))
        self.assertIn(b"/? or /h - print this help\r\n", run.out)

    def test_a_failed_write_leaves_the_sector_and_says_so(self):
        run = self.dos["WFAIL"]
        self.assertEqual(self.functions("WFAIL"), [2, 3, 0, 3, 0, 3])
        self.assertEqual((run.code, dos_text(run.err)), (1, WRITE_ERROR))
        self.assertNotIn(b"New layout", run.out)
        self.assertEqual(run.sector, self.start_sector)

    def test_a_write_that_succeeds_on_the_third_attempt_lands_on_the_disk(self):
        run = self.dos["WTHIRD"]
        self.assertEqual(self.functions("WTHIRD"), [2, 3, 0, 3, 0, 3])
        self.assertEqual(self.failed("WTHIRD"), [0, 1, 0, 1, 0, 0])
        self.assertEqual(run.code, 0)
        self.assertEqual(run.sector[0x168:0x16A], b"K2")
        self.assertIn(b"  LINUX\r\r\n", run.out)

    def test_the_buffer_follows_the_real_segment_and_offset(self):
        second_offset = transfer_buffers_offset() + SECTOR
        choices = set()
        for i, pad in enumerate(PADS):
            tag = "PAD%d" % i
            run = self.dos[tag]
            with self.subTest(tag, pad=pad):
                self.assertEqual(run.code, 0)
                self.assertEqual(dos_text(run.out), self.linux_report_for(run))
                (call,) = run.calls
                ds = call[4]
                second = ds * 16 + second_offset
                paragraph = (second >> 4) & 0x0FFF
                expected = second if paragraph < 0x200 else second - SECTOR
                self.assertEqual(buffer_linear(call), expected)
                self.assertEqual(expected >> 16, (expected + SECTOR - 1) >> 16)
                choices.add(expected == second)
        self.assertEqual(choices, {True, False}, "the pads should reach both buffers")

    def linux_report_for(self, run):
        linux_image = os.path.join(self.workdir, "pad.img")
        with open(linux_image, "wb") as f:
            f.write(run.sector)
        return run_linux(linux_image, "").out


class DosChainBootsUnderSeaBIOS(DosBoxTestCase):
    """KORVANE.COM configures the image inside DOSBox; QEMU with SeaBIOS then
    boots that image into the menu it configured."""

    def test_the_configured_image_boots_into_its_menu(self):
        args = "/1:DOS /2:LINUX /o:21 /d:2 /T:30"
        run = run_dosbox(self.workdir, self.dos_image, [("CHAIN", "-", args)])["CHAIN"]
        self.assertEqual((run.code, run.err), (0, b""))
        self.assertEqual(read_sector0(self.dos_image), run.sector)

        import qemu_machine
        with qemu_machine.Machine(self.dos_image, translation="none") as machine:
            # The header: the default position's digit, a space and the down
            # triangle; then one line per shown entry, in the order given.
            machine.wait_for(r"2 \u25bc\n  1\. LINUX\n  2\. DOS$", timeout=20)


def transfer_buffers_offset():
    symbols = subprocess.run(["nm", "-C", tool_paths()["KORVANE_COM_ELF"]],
                             capture_output=True, text=True, check=True).stdout
    for line in symbols.splitlines():
        fields = line.split(None, 2)
        # sector_access.cpp keeps the buffers to itself: an internal symbol.
        if len(fields) == 3 and fields[2] == "korvane::(anonymous namespace)::transfer_buffers":
            return int(fields[0], 16)
    raise AssertionError("transfer_buffers not in KORVANE.COM's symbols")


if __name__ == "__main__":
    # The installer's backups of the test images' sectors go to a folder of
    # this run's own, never to a real home.
    state_home = tempfile.mkdtemp(prefix="korvane-state-")
    atexit.register(shutil.rmtree, state_home, True)
    os.environ["XDG_STATE_HOME"] = state_home
    reason = why_skip()
    if reason is None and "DosChainBootsUnderSeaBIOS" in sys.argv[1:]:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
        if shutil.which("qemu-system-i386") is None:
            reason = "qemu-system-i386 is not installed (scripts/setup installs it)"
    if reason is not None:
        print("SKIP: " + reason)
        sys.exit(77)
    unittest.main()
