# SPDX-License-Identifier: MIT
"""Boots a raw disk image in QEMU (SeaBIOS) headless and drives it.

The machine has no display, no network and one IDE disk, the image, as BIOS
drive 0x80. Everything goes through the human monitor (HMP) on a unix
socket: keys with sendkey, the text screen copied out of video memory with
pmemsave, and the end of the run with quit. Python standard library only.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

QEMU = "qemu-system-i386"

# The VGA font draws every byte as a glyph; Python's cp437 codec turns
# 0x00-0x1F and 0x7F into control characters instead, so those come from
# this table (0x00 is an empty cell).
_LOW_GLYPHS = (
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
)
_GLYPHS = [
    _LOW_GLYPHS[b] if b < 0x20 else ("⌂" if b == 0x7F else bytes([b]).decode("cp437"))
    for b in range(256)
]

COLUMNS, ROWS = 80, 25
_VIDEO_MEMORY = 0xB8000

# The words of sendkey that the tests use, by the key they stand for.
KEY_NAMES = {
    "1": "1", "2": "2", "3": "3", "4": "4", "0": "0",
    "f1": "f1", "f2": "f2", "f3": "f3", "f4": "f4",
    "kp_0": "kp_0", "kp_1": "kp_1", "kp_2": "kp_2", "kp_3": "kp_3", "kp_4": "kp_4",
    "ret": "ret", "esc": "esc", "spc": "spc", "a": "a",
}


def qemu_available():
    return shutil.which(QEMU) is not None


def decode_screen(video):
    """80x25 lines of text from the character bytes of a VGA text page."""
    chars = video[0:COLUMNS * ROWS * 2:2]
    return [
        "".join(_GLYPHS[b] for b in chars[row * COLUMNS:(row + 1) * COLUMNS])
        for row in range(ROWS)
    ]


def machine_arguments(image, rtc="utc", translation="lba", memory_mb=16,
                      serial="none", qemu=QEMU, image_format="raw"):
    """QEMU's command line for a PC with image as its first hard disk, without
    a display and a monitor (the caller adds those).

    serial: where the first serial port goes, in QEMU's words ("file:PATH").
    qemu: the system emulator (qemu-system-x86_64 for a 64-bit kernel).
    image_format: the image's format as QEMU names it (qcow2, vdi, vpc ...).
    """
    # LBA translation makes SeaBIOS present 255 heads and 63 sectors a track
    # for a disk of 4 GiB or more: the geometry that sfdisk writes the CHS
    # fields of an image file's partition table with.
    return [
        qemu,
        "-net", "none", "-no-reboot",
        "-m", str(memory_mb),
        "-serial", serial, "-parallel", "none",
        "-drive", "file=%s,format=%s,if=none,id=d0" % (image, image_format),
        "-device", "ide-hd,drive=d0,bus=ide.0,bios-chs-trans=%s,bootindex=0" % translation,
        "-rtc", "base=%s,clock=vm" % rtc,
    ]


class MachineError(Exception):
    pass


class TextScreen:
    """What a machine with a text screen offers the tests, given its start(),
    quit() and screen() (25 lines of 80 characters)."""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.quit()
        return False

    def text(self):
        """The screen's lines without trailing blanks, up to the last non-empty one."""
        lines = [line.rstrip() for line in self.screen()]
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines)

    def wait_for(self, pattern, timeout=10.0, flat=False):
        """Polls the screen until the regular expression matches; returns the match.

        flat: match against the 2000 characters in a row, so that text that
        wrapped at the end of a line is found too.
        """
        regex = re.compile(pattern, re.MULTILINE)
        deadline = time.monotonic() + timeout
        while True:
            text = "".join(self.screen()) if flat else self.text()
            found = regex.search(text)
            if found:
                return found
            if time.monotonic() > deadline:
                raise MachineError("timed out waiting for %r; screen:\n%s" % (pattern, text))
            time.sleep(0.05)

    def hold(self, seconds):
        """Lets the guest run for a while; returns the screen afterwards."""
        time.sleep(seconds)
        return self.text()


class Machine(TextScreen):
    """One QEMU run on one image. Use as a context manager; quit() ends it.

    rtc: the real-time clock's start, e.g. "2005-12-03T12:00:00".
    translation: the BIOS's CHS translation of the disk ("lba", "none"...).
    serial: keep what the guest writes to its first serial port (serial_text).
    """

    def __init__(self, image, rtc="2005-06-15T12:00:00", translation="lba",
                 memory_mb=16, run_limit=60.0, serial=False, qemu=QEMU, image_format="raw"):
        self.image = os.path.abspath(image)
        self.image_format = image_format
        self.serial = serial
        self.qemu = qemu
        self.rtc = rtc
        self.translation = translation
        self.memory_mb = memory_mb
        self.run_limit = run_limit
        self.workdir = None
        self.process = None
        self.monitor = None
        self._started = None

    # -- life cycle --------------------------------------------------------

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="korvane-qemu-")
        sock = os.path.join(self.workdir, "monitor.sock")
        serial = "file:" + os.path.join(self.workdir, "serial.txt") if self.serial else "none"
        command = machine_arguments(self.image, self.rtc, self.translation, self.memory_mb,
                                    serial, self.qemu, self.image_format)
        command += ["-display", "none", "-monitor", "unix:%s,server=on,wait=off" % sock]
        self._log = open(os.path.join(self.workdir, "qemu.log"), "wb")
        self.process = subprocess.Popen(
            command, cwd=self.workdir, stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=subprocess.STDOUT)
        self._started = time.monotonic()
        deadline = self._started + 10.0
        while True:
            if self.process.poll() is not None:
                raise MachineError("QEMU ended at once: " + self._log_text())
            try:
                self.monitor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.monitor.connect(sock)
                break
            except OSError:
                self.monitor.close()
                self.monitor = None
                if time.monotonic() > deadline:
                    self._kill()
                    raise MachineError("QEMU monitor did not come up")
                time.sleep(0.02)
        self.monitor.settimeout(10.0)
        self._read_prompt()

    def quit(self):
        """Ends QEMU through its monitor (so every write reached the image)."""
        if self.process is None:
            return
        try:
            if self.monitor is not None and self.process.poll() is None:
                self.monitor.sendall(b"quit\n")
                self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        finally:
            self._kill()
            if self.monitor is not None:
                self.monitor.close()
                self.monitor = None
            self._log.close()
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.process = None

    def _kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()  # our own child, by its PID
            self.process.wait(timeout=10)

    def _log_text(self):
        try:
            with open(os.path.join(self.workdir, "qemu.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    # -- monitor -----------------------------------------------------------

    def _read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise MachineError("QEMU monitor closed: " + self._log_text())
            data += chunk
        return data

    def command(self, line):
        """Runs one monitor command and returns its echo and output."""
        self._check_limit()
        self.monitor.sendall(line.encode() + b"\n")
        return self._read_prompt().decode(errors="replace")

    def _check_limit(self):
        if time.monotonic() - self._started > self.run_limit:
            raise MachineError("QEMU run longer than %.0f s" % self.run_limit)

    def sendkey(self, key):
        self.command("sendkey " + KEY_NAMES[key])

    # -- screen ------------------------------------------------------------

    def screen(self):
        """The text screen now, as 25 lines of 80 characters."""
        path = os.path.join(self.workdir, "screen.bin")
        out = self.command('pmemsave 0x%x %d "%s"' % (_VIDEO_MEMORY, COLUMNS * ROWS * 2, path))
        try:
            with open(path, "rb") as f:
                video = f.read()
        except OSError:
            video = b""
        if len(video) != COLUMNS * ROWS * 2:
            raise MachineError("pmemsave failed: " + out)
        return decode_screen(video)

    def screendump(self, path):
        """Saves the screen as QEMU draws it (VGA font and colours) as a PPM
        file at path."""
        out = self.command('screendump "%s"' % os.path.abspath(path))
        if not os.path.isfile(path):
            raise MachineError("screendump failed: " + out)

    # -- serial port -------------------------------------------------------

    def serial_text(self):
        """What the guest wrote to its first serial port so far."""
        try:
            with open(os.path.join(self.workdir, "serial.txt"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_for_serial(self, pattern, timeout=30.0):
        """Waits until the regular expression matches the serial output."""
        regex = re.compile(pattern, re.MULTILINE)
        deadline = time.monotonic() + timeout
        while True:
            found = regex.search(self.serial_text())
            if found:
                return found
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise MachineError("no %r on the serial port; it holds:\n%s" % (
                    pattern, self.serial_text()[-3000:]))
            time.sleep(0.1)
