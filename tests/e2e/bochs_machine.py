# SPDX-License-Identifier: MIT
"""Boots a raw disk image in Bochs (its own BIOS) headless and drives it.

Bochs as Debian builds it has no display-less GUI, and its debugger is on.
The run here: bochs-bin with display_library term and a debugger command
file holding only `c`, so the simulation starts at once; the term display
opens the text screen on a new pty ("Bochs connected to screen
/dev/pts/N" on standard error); socat, running in a private tmux server,
attaches that pty to a tmux pane of 80 x 25. The pane is the screen
(`tmux capture-pane`), and keys typed into it (`tmux send-keys`) reach
the term display as terminal input, which turns them into scan codes.

The same interface as qemu_machine.Machine: a context manager with
sendkey, screen, text, wait_for and hold (the last two from TextScreen).

Measured with a probe sector under both BIOSes (Debian's Bochs 2.7 BIOS,
SeaBIOS 1.16.2), the registers after the services the menu uses are the
same: int 1Ah AH=04h returns AH = 0 and AL = the century (CH), AH=02h AL =
the hour (CH); int 16h AH=01h with no key waiting leaves AX unchanged;
int 13h AH=02h returns AX = 0001h; int 10h AH=0Eh keeps AX. What differs,
as the tests meet it:
- The term display draws characters 0x00-0x1F as blanks: the menu's
  header shows its digit without the down triangle (0x1F).
- A terminal has no separate keypad keys. The display maps End, Down,
  PgDn, Left and Insert to the gray keys (E0-prefixed), for which int 16h
  AH=00h returns the same scan codes as keypad 1, 2, 3, 4 and 0. It maps
  LF (C-j) to keypad Enter, scan code 1Ch like Enter; CR, what a
  terminal's Enter key sends, becomes keypad Delete (53h). Esc reaches
  the guest after curses' escape delay (ESCDELAY, set short here).
- With `clock: sync=none` virtual time runs far ahead of wall time while
  the guest polls, so a timed menu may expire before a key typed from
  outside arrives; sync=realtime keeps the BIOS tick count in step with
  wall time, at the cost of real-time waits in the BIOS's start-up.
- time0 is read as local time: Bochs runs with TZ=UTC.
- Bochs ignores SIGTERM for seconds and SIGKILL leaves IMAGE.lock behind
  (every later boot of the image then fails); SIGHUP ends it at once.
"""

import calendar
import os
import re
import shutil
import subprocess
import tempfile
import time

from qemu_machine import MachineError, TextScreen

BOCHS = "bochs-bin"
BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/vgabios/vgabios.bin"

COLUMNS, ROWS = 80, 25

# The images are 4 GiB; Bochs wants cylinders, heads and sectors a track
# and accepts a file a little larger than their product. With LBA
# translation its BIOS presents 255 heads and 63 sectors, as sfdisk assumed.
CYLINDERS, HEADS, SECTORS = 8322, 16, 63

# tmux send-keys words for the keys the tests use, by their sendkey names.
KEY_NAMES = {
    "1": "1", "2": "2", "3": "3", "4": "4", "0": "0", "a": "a",
    "f1": "F1", "f2": "F2", "f3": "F3", "f4": "F4",
    "kp_0": "IC", "kp_1": "End", "kp_2": "Down", "kp_3": "NPage", "kp_4": "Left",
    "ret": "C-j", "esc": "Escape", "spc": "Space",
}


def bochs_available():
    return all(shutil.which(tool) for tool in (BOCHS, "tmux", "socat")) \
        and os.path.exists(BIOS) and os.path.exists(VGA_BIOS)


def epoch(rtc):
    """Seconds since 1970 of an ISO date and time such as 2005-06-15T12:00:00."""
    return calendar.timegm(time.strptime(rtc, "%Y-%m-%dT%H:%M:%S"))


def configuration(image, rtc, translation, memory_mb, sync, floppy=None, serial=None):
    """bochsrc for the disk image (None: a machine without a hard disk);
    floppy: a 1.44 MB image to boot from instead; serial: a file that takes
    what the guest sends to COM1."""
    devices = []
    if image is not None:
        devices.append("ata0-master: type=disk, path=%s, mode=flat, cylinders=%d, heads=%d, "
                       "spt=%d, translation=%s" % (image, CYLINDERS, HEADS, SECTORS, translation))
    if floppy is not None:
        devices.append("floppya: 1_44=%s, status=inserted" % floppy)
    if serial is not None:
        devices.append("com1: enabled=1, mode=file, dev=%s" % serial)
    return "\n".join(devices + [
        "megs: %d" % memory_mb,
        # fastboot: no wait for the F12 boot menu.
        "romimage: file=%s, options=fastboot" % BIOS,
        "vgaromimage: file=%s" % VGA_BIOS,
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14",
        "boot: floppy" if floppy is not None else "boot: disk",
        "clock: sync=%s, time0=%d" % (sync, epoch(rtc)),
        "display_library: term",
        "speaker: enabled=0",
        "log: bochs.log",
        "panic: action=fatal",
        "error: action=report",
        "info: action=report",
        "debug: action=ignore",
        "",
    ])


class Machine(TextScreen):
    """One Bochs run on one image. Use as a context manager; quit() ends it.

    rtc: the real-time clock's start, e.g. "2005-12-03T12:00:00" (UTC).
    translation: the BIOS's CHS translation of the disk ("lba", "none"...).
    sync: Bochs's clock synchronisation; "realtime" keeps timeouts in wall
    time.
    floppy, serial: see configuration().
    """

    def __init__(self, image, rtc="2005-06-15T12:00:00", translation="lba",
                 memory_mb=16, run_limit=60.0, sync="realtime", floppy=None, serial=None):
        self.image = None if image is None else os.path.abspath(image)
        self.rtc = rtc
        self.translation = translation
        self.memory_mb = memory_mb
        self.run_limit = run_limit
        self.sync = sync
        self.floppy = None if floppy is None else os.path.abspath(floppy)
        self.serial = None if serial is None else os.path.abspath(serial)
        self.workdir = None
        self.process = None
        self._tmux_socket = None
        self._started = None

    # -- life cycle --------------------------------------------------------

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="korvane-bochs-")
        try:
            self._start()
        except BaseException:
            self.quit()
            raise

    def _start(self):
        rc = os.path.join(self.workdir, "bochsrc")
        with open(rc, "w") as f:
            f.write(configuration(self.image, self.rtc, self.translation,
                                  self.memory_mb, self.sync, self.floppy, self.serial))
        commands = os.path.join(self.workdir, "debugger.rc")
        with open(commands, "w") as f:
            f.write("c\n")
        env = dict(os.environ, TZ="UTC", TERM="screen", LINES=str(ROWS),
                   COLUMNS=str(COLUMNS), ESCDELAY="25")
        self._log = open(os.path.join(self.workdir, "bochs.out"), "wb")
        self.process = subprocess.Popen(
            # -unlock: the image is this test's own; a lock left by an
            # earlier run that had to be killed must not stop this one.
            [BOCHS, "-q", "-unlock", "-f", rc, "-rc", commands], cwd=self.workdir, env=env,
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        self._started = time.monotonic()
        pty = self._wait_for_pty()
        self._tmux_socket = os.path.join(self.workdir, "tmux.sock")
        self._tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS),
                   "exec socat STDIO,raw,echo=0 %s,raw,echo=0" % pty,
                   ";", "set-option", "-g", "status", "off")

    def _wait_for_pty(self):
        deadline = self._started + 10.0
        while True:
            found = re.search(r'Bochs connected to screen "(/dev/pts/\d+)"', self._log_text())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                raise MachineError("Bochs ended at once: " + self._log_text())
            if time.monotonic() > deadline:
                raise MachineError("Bochs opened no screen: " + self._log_text())
            time.sleep(0.02)

    def quit(self):
        """Ends Bochs with SIGHUP, which it handles at once and which leaves
        no lock file beside the image; then the tmux server."""
        if self.process is not None:
            try:
                if self.process.poll() is None:
                    self.process.send_signal(1)  # SIGHUP, our own child by its PID
                    self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
            finally:
                self._log.close()
                self.process = None
        if self._tmux_socket is not None:
            subprocess.run(["tmux", "-S", self._tmux_socket, "kill-server"],
                           capture_output=True)
            self._tmux_socket = None
        if self.workdir is not None:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None

    def _log_text(self, name="bochs.out"):
        try:
            with open(os.path.join(self.workdir, name), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _tmux(self, *args):
        result = subprocess.run(["tmux", "-S", self._tmux_socket, *args],
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise MachineError("tmux %s: %s" % (args[0], result.stderr))
        return result.stdout

    def _check_limit(self):
        if time.monotonic() - self._started > self.run_limit:
            raise MachineError("Bochs run longer than %.0f s" % self.run_limit)
        if self.process.poll() is not None:
            raise MachineError("Bochs ended (%s): %s\nbochs.log: %s" % (
                self.process.returncode, self._log_text()[-1000:],
                self._log_text("bochs.log")[-2000:]))

    # -- keys and screen ---------------------------------------------------

    def sendkey(self, key):
        self._check_limit()
        self._tmux("send-keys", KEY_NAMES[key])

    def screen(self):
        """The text screen now, as 25 lines of 80 characters."""
        self._check_limit()
        lines = self._tmux("capture-pane", "-p").split("\n")[:ROWS]
        lines += [""] * (ROWS - len(lines))
        return [line.ljust(COLUMNS)[:COLUMNS] for line in lines]
