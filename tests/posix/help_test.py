# SPDX-License-Identifier: MIT
"""Help and version on this platform: the installer's help-only run as it is,
and --help's section for this platform after it.

Usage: help_test.py PATH_TO_KORVANE
"""
import os
import re
import tempfile
import unittest

import posix_tools as tools
from expected_texts import text  # on PYTHONPATH (tests/expected)
from posix_tools import run

HELP_ONLY = text("banner") + text("usage")


def platform_section():
    rc, out, err = run("--help")
    return out[len(HELP_ONLY):].decode()


def listed_options(section):
    """(option, value name or None) for each option line of the section."""
    found = re.findall(r"^  (--[a-z][a-z-]*)(?:=([^\s,]+))?(?:, -[A-Za-z])?  +\S", section, re.M)
    return [(name, value or None) for name, value in found]


class Help(unittest.TestCase):
    def test_the_help_only_run_is_the_installers_alone(self):
        for key in ("/?", "/h", "-h", "-?", "?", "h", "/H"):
            self.assertEqual((0, HELP_ONLY, b""), run(key), key)

    def test_help_is_the_help_only_run_then_this_platforms_section(self):
        rc, out, err = run("--help")
        self.assertEqual((0, b""), (rc, err))
        self.assertTrue(out.startswith(HELP_ONLY))
        section = out[len(HELP_ONLY):].decode()
        self.assertRegex(section, r"^\n.*korvane --disk=PATH \[options\.\.\.\]\n")
        self.assertRegex(section, r"\nExit codes:\n(  \d  \S.*\n)+\Z")
        codes = re.findall(r"^  (\d)  ", section, re.M)
        self.assertEqual(sorted(set(codes)), codes)
        # Like the usage text, it fits a terminal of 80 columns.
        for line in section.splitlines():
            self.assertLessEqual(len(line), 80, line)

    def test_each_listed_option_is_one_the_command_line_takes(self):
        listed = listed_options(platform_section())
        self.assertIn(("--disk", "PATH"), listed)
        self.assertIn(("--version", None), listed)
        with tempfile.TemporaryDirectory() as d:
            value = os.path.join(d, "absent")
            for name, value_name in listed:
                # A value named as choices ("lba|classic") gets its first.
                choice = value_name.split("|")[0] if value_name and "|" in value_name else value
                arg = name + "=" + choice if value_name else name
                # --help ends the run before any value is used.
                self.assertEqual(0, run(arg, "--help")[0], arg)
        self.assertEqual(2, run("--no-such-option", "--help")[0])


class Version(unittest.TestCase):
    def test_version_in_either_form(self):
        for args in (["--version"], ["-V"], ["/1:DOS", "-V", "--disk=/nonexistent/x.img"]):
            self.assertEqual((0, text("product_line"), b""), run(*args), args)

    def test_only_the_capital_letter_alone_is_taken(self):
        with tempfile.TemporaryDirectory() as d:
            image = os.path.join(d, "disk.img")
            with open(image, "wb") as f:
                f.truncate(1 << 20)
            for arg in ("-v", "-Vx", "/V"):
                rc, out, err = run("--disk=" + image, arg)
                self.assertEqual(1, rc, arg)
                self.assertIn(text("unknown_option"), out, arg)


if __name__ == "__main__":
    tools.start()
    unittest.main(verbosity=2)
