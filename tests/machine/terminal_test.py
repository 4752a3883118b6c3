#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvane --preview on a real terminal, under tmux: the menu drawn in
place, keys from the keyboard (a digit, the keypad, Enter), Ctrl-C, and a
SIGTERM from outside; after each, the terminal's settings as they were.

  terminal_test.py --korvane KORVANE

Exits 77 (skipped) when tmux or sfdisk is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
ARGS = None


class Tmux:
    """A tmux server of our own, one 80x30 window running a shell."""

    servers = 0

    def __init__(self, workdir):
        Tmux.servers += 1
        self.socket = "korvane-preview-%d-%d" % (os.getpid(), Tmux.servers)
        self.workdir = workdir
        self.tmux("new-session", "-d", "-x", "80", "-y", "30", "-c", workdir,
                  "env PS1='$ ' bash --norc --noprofile")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def type(self, line):
        self.tmux("send-keys", "-t", "0", "-l", line)
        self.keys("Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0")

    def wait_for(self, text, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.05)
        raise AssertionError("%r not on the screen:\n%s" % (text, self.screen()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def make_image(path):
    """Two partitions, each with a boot sector that has 55 AA, and the menu:
    DOS and Linux, no default, no timeout (the preview waits for a key)."""
    with open(path, "wb") as f:
        f.truncate(4 << 30)  # the size at which a BIOS has sfdisk's 255 heads
    subprocess.run(["sfdisk", "--quiet", path], check=True, text=True,
                   input="label: dos\nstart=2048, size=8192, type=6\nstart=10240, size=8192, type=83\n")
    with open(path, "r+b") as f:
        for start in (2048, 10240):
            f.seek(start * 512 + 510)
            f.write(b"\x55\xaa")
    subprocess.run([ARGS.korvane, "--disk=" + path, "/1:DOS", "/2:Linux", "/o:12", "/d-"], check=True,
                   capture_output=True)


class TerminalPreview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korvane-terminal-")
        # The install on the blank image saves a backup: into the test's folder.
        os.environ["XDG_STATE_HOME"] = os.path.join(cls.dir, "state")
        cls.image = os.path.join(cls.dir, "disk.img")
        make_image(cls.image)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.term = Tmux(self.dir)
        self.term.wait_for("$")

    def tearDown(self):
        self.term.close()

    def start(self, *options):
        """Starts the preview in the pane, with the terminal's settings saved
        before and after it, and its exit code; returns the menu's screen."""
        self.term.tmux("clear-history", "-t", "0")
        self.term.type("clear; stty -g > before; %s --disk=disk.img --preview %s; echo EXIT=$?; stty -g > after; echo SAVED$((1 + 1))"
                       % (ARGS.korvane, " ".join(options)))
        # The status line is there only while the preview holds the
        # terminal: a key typed before would be lost with the terminal's
        # input as the preview takes it over.
        self.term.wait_for("Ctrl-C ends the preview")
        return self.term.wait_for("2. Linux")

    def finished(self):
        """The screen once the preview has ended; the terminal's settings are
        those it had before."""
        # "SAVED2" comes once the settings after it are in their file.
        screen = self.term.wait_for("SAVED2")
        with open(os.path.join(self.dir, "before")) as b, open(os.path.join(self.dir, "after")) as a:
            self.assertEqual(b.read(), a.read())
        return screen

    def test_menu_drawn_in_place(self):
        lines = self.start().split("\n")
        self.assertEqual(["  \u25bc", "  1. DOS", "  2. Linux"], [line.rstrip() for line in lines[:3]])
        self.term.keys("C-c")
        self.finished()

    def test_status_line_below_the_pc_rows(self):
        lines = self.start().split("\n")
        self.assertRegex(lines[25], r"^korvane: disk\.img \| menu \| \d\d:\d\d:\d\d \| Ctrl-C ends the preview$")
        self.term.keys("C-c")
        self.finished()

    def test_follow_goes_on_after_the_users_pause(self):
        # The time the user takes to choose is not time the code ran
        # without the BIOS: the boot goes on into partition 2's sector.
        self.start("--follow")
        time.sleep(0.8)
        self.term.keys("2")
        screen = self.finished()
        self.assertIn("partition 2 started", screen)
        self.assertIn("EXIT=0", screen)

    def test_keys_choose(self):
        for key, partition in (("2", 2), ("KP1", 1)):
            with self.subTest(key=key):
                self.start()
                self.term.keys(key)
                screen = self.finished()
                self.assertIn("partition %d would start" % partition, screen)
                self.assertIn("EXIT=0", screen)

    def test_key_refused_then_ctrl_c(self):
        self.start()
        # No default: Enter is refused, the menu goes on waiting.
        self.term.keys("Enter")
        time.sleep(0.3)
        self.assertNotIn("EXIT=", self.term.screen())
        self.term.keys("C-c")
        screen = self.finished()
        self.assertIn("the preview was ended", screen)
        self.assertIn("EXIT=7", screen)
        # The menu's last screen is printed after the terminal is back.
        self.assertIn("  2. Linux", screen)

    def test_signal_from_outside(self):
        self.start()
        tty = self.term.tmux("display-message", "-p", "-t", "0", "#{pane_tty}").strip()
        # The preview is the pane's foreground process: found by its
        # terminal and name, ended by its id.
        ps = subprocess.run(["ps", "-t", tty.replace("/dev/", ""), "-o", "pid=,comm="], capture_output=True,
                            text=True, check=True).stdout.split("\n")
        name = os.path.basename(ARGS.korvane)[:15]
        pids = [int(line.split()[0]) for line in ps if line.split()[1:] == [name]]
        self.assertEqual(1, len(pids), ps)
        os.kill(pids[0], 15)
        screen = self.finished()
        self.assertIn("EXIT=7", screen)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("tmux", "sfdisk"):
        if shutil.which(tool) is None:
            print("%s not found: skipped" % tool)
            sys.exit(SKIP)
    ARGS.korvane = os.path.abspath(ARGS.korvane)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
