# SPDX-License-Identifier: MIT
"""The bash completion as a user gets it: installed by the install rule into
a temporary prefix, found there by Debian's bash-completion on its own, and
asked for the candidates of partial command lines.

The environment names what is under test (CTest sets it):
  KORVANE        the installer binary in the build folder (for its --help)
  KORVANE_BUILD  the build folder, installed with `cmake --install`
Nothing here reads or writes a disk: the one run that names one (an empty
file of the test's own) is refused before the disk is read.
"""

import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

KORVANE = os.environ.get("KORVANE", "")
BUILD = os.environ.get("KORVANE_BUILD", "")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# Options that the completion offers ahead of the binary: they land with
# the preview. An option in this set that the binary has is checked like
# any other.
UPCOMING = {"--preview", "--keys=", "--date=", "--geometry=", "--no-extensions"}
PREVIEW_ONLY = {"--keys=", "--date=", "--geometry=", "--no-extensions", "--follow"}

# Readline's default word breaks: bash hands the completion a line cut at
# these, each run of them a word of its own.
BREAKS = "\"'><=;|&(:"


def comp_words(line):
    """COMP_WORDS as bash makes them of LINE, the cursor at its end."""
    words = []
    for token in line.split():
        words += re.findall(r"[%s]+|[^%s]+" % (re.escape(BREAKS), re.escape(BREAKS)), token)
    if line.endswith(" "):
        words.append("")
    return words


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="korvane-completion-")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                              capture_output=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("install failed:\n" + done.stderr.decode())
        # A folder of a user's own, where the disk and backup paths are.
        cls.home = os.path.join(cls.prefix, "work")
        os.makedirs(os.path.join(cls.home, "images"))
        for name in ("disk.img", "old.bin"):
            with open(os.path.join(cls.home, name), "wb"):
                pass
        os.mkfifo(os.path.join(cls.home, "dfifo"))
        cls.sock = socket.socket(socket.AF_UNIX)
        cls.sock.bind(os.path.join(cls.home, "dsocket"))

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        shutil.rmtree(cls.prefix)

    def complete(self, line):
        """(the candidates, the compopt options set) for LINE, sorted."""
        words = comp_words(line)
        script = "\n".join([
            "source %s" % BASH_COMPLETION,
            # Outside of readline compopt has nothing to set: record it.
            'compopt() { printf "%s\\n" "$*" >>"$COMPOPT_LOG"; }',
            "__load_completion korvane || exit 9",
            "COMP_LINE=%s" % shlex.quote(line),
            "COMP_POINT=${#COMP_LINE}",
            "COMP_WORDS=(%s)" % " ".join(shlex.quote(w) for w in words),
            "COMP_CWORD=%d" % (len(words) - 1),
            "$(complete -p korvane | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p') korvane "
            '"${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"',
            'printf "%s\\n" "${COMPREPLY[@]}"',
        ])
        log = os.path.join(self.prefix, "compopt.log")
        done = subprocess.run(
            ["bash", "--norc", "--noprofile", "-c", script], cwd=self.home,
            capture_output=True, timeout=30,
            env=dict(os.environ, XDG_DATA_DIRS=os.path.join(self.prefix, "share"),
                     BASH_COMPLETION_USER_DIR=os.path.join(self.prefix, "none"),
                     COMPOPT_LOG=log))
        with open(log, "a+", encoding="utf-8") as f:
            f.seek(0)
            options = f.read().split("\n")
        os.remove(log)
        self.assertEqual(0, done.returncode, done.stderr.decode())
        return sorted(filter(None, done.stdout.decode().split("\n"))), options

    def candidates(self, line):
        return self.complete(line)[0]

    def test_options_and_their_values(self):
        cases = [
            ("korvane --ed", ["--edition="]),
            ("korvane --edition=", ["classic", "lba"]),
            ("korvane --edition c", ["classic"]),
            ("korvane --d", ["--disk=", "--dry-run"]),
            ("korvane --restore", ["--restore-all=", "--restore="]),
            ("korvane -V", ["-V"]),
            ("korvane --force --unknown=", []),
            # The preview's own options only with --preview.
            ("korvane --no", []),
            ("korvane --preview --no", ["--no-extensions"]),
            ("korvane --disk=disk.img --preview --d", ["--date=", "--disk=", "--dry-run"]),
            ("korvane --preview --keys=F", ["F1", "F2", "F3", "F4"]),
            ("korvane --preview --keys=2,E", ["2,End", "2,Enter", "2,Esc"]),
            ("korvane --preview --keys=1,F1,w", ["1,F1,wait"]),
            ("korvane --preview --keys=kp1,pg", ["kp1,PgDn", "kp1,PgUp"]),
            ("korvane --preview --keys=up,ta", ["up,Tab"]),
            ("korvane --preview --date=", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(expected, self.candidates(line))

    def test_a_value_or_text_still_to_type_keeps_the_cursor_on_the_word(self):
        for line, nospace in (("korvane --ed", True), ("korvane --dry", False),
                              ("korvane /t", True), ("korvane /1-", True), ("korvane /y-", False),
                              ("korvane --preview --keys=1,E", True)):
            with self.subTest(line=line):
                self.assertEqual(nospace, "-o nospace" in self.complete(line)[1])

    def test_menu_options_after_a_slash(self):
        cases = [
            ("korvane /", ["/1-", "/1:", "/2-", "/2:", "/3-", "/3:", "/4-", "/4:", "/?",
                           "/d-", "/d:", "/h", "/o:", "/t:", "/y", "/y-", "/y:"]),
            ("korvane --disk=disk.img /d", ["/d-", "/d:"]),
            ("korvane /1:DOS /2", ["/2-", "/2:"]),
            ("korvane /y", ["/y", "/y-", "/y:"]),
            # Taken as text: "?" matches no one-letter name in /.
            ("korvane /?", ["/?"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(expected, self.candidates(line))

    def test_paths_of_disks_and_backups(self):
        cases = [
            # Image files and folders; not the FIFO and the socket.
            ("korvane --disk=", ["disk.img", "images", "old.bin"]),
            ("korvane --disk ", ["disk.img", "images", "old.bin"]),
            ("korvane /1:DOS --disk=d", ["disk.img"]),
            ("korvane --backup=o", ["old.bin"]),
            ("korvane --restore=old", ["old.bin"]),
            ("korvane --restore-all i", ["images"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(expected, self.candidates(line))

    def test_block_devices_and_not_the_other_devices(self):
        devices = sorted(os.path.join("/dev", d) for d in os.listdir("/dev") if d.startswith("loop"))
        blocks = [d for d in devices if os.path.exists(d) and
                  os.stat(d).st_mode & 0o170000 == 0o060000]
        if not blocks or blocks == devices:
            self.skipTest("no /dev/loop* block device beside a character device here")
        self.assertEqual(blocks, self.candidates("korvane --disk=/dev/loop"))

    def test_every_option_of_the_binary_and_no_other(self):
        text = subprocess.run([KORVANE, "--help"], capture_output=True, timeout=30).stdout.decode()
        # Options as --help names them: "--disk=PATH" takes a value.
        named = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*=?", text))
        named |= set(re.findall(r"(?<=, )-[A-Za-z]\b", text))
        listed = {o for o in named if o + "=" not in named}
        self.assertIn("--disk=", listed)  # the help was read at all
        offered = set(self.candidates("korvane -")) | set(self.candidates("korvane --preview -"))
        self.assertEqual(set(), listed - offered)
        self.assertEqual(set(), offered - listed - UPCOMING)
        self.assertEqual(PREVIEW_ONLY, offered - set(self.candidates("korvane -")))

    def test_every_key_name_of_the_binary_and_no_other(self):
        # The binary names its keys when it refuses one (before it reads
        # the disk, an empty file of this test's own).
        disk = os.path.join(self.home, "disk.img")
        done = subprocess.run([KORVANE, "--disk=" + disk, "--preview", "--keys=PrtSc"],
                              capture_output=True, timeout=30)
        self.assertEqual(2, done.returncode)
        said = done.stderr.decode().split("the keys are ", 1)[1].strip()
        names = set()
        for name in re.sub(r" \([^)]*\)", "", said).split(", "):
            ranged = re.fullmatch(r"([A-Za-z]*)(\d)-\1(\d)", name)
            if ranged:
                names |= {ranged[1] + str(i) for i in range(int(ranged[2]), int(ranged[3]) + 1)}
            else:
                names.add(name)
        self.assertIn("KP9", names)  # the ranges were read at all
        self.assertEqual(names, set(self.candidates("korvane --preview --keys=")))

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
