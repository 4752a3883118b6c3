#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The record's table and what the build makes of it: a table that
contradicts itself is refused, and a label of the menu sector that moves
away from its offset stops the assembly with the field's name.

    layout_test.py --nasm NASM --layout-dir BUILD/boot
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT = os.path.join(HERE, "..", "..", "boot")
sys.path.insert(0, BOOT)

import generate_layout as gen  # noqa: E402

NASM = None
LAYOUT_DIR = None

GOOD = """\
record sector - SECTOR_SIZE 8
0x0 4 code  the code
0x4 2 data  some data
0x6 2 sig   the signature
record pair P_ PAIR_SIZE 2
0x0 1 a     first
0x1 1 b     second
const size HALF SECTOR_SIZE/2  half of it
const u8   MARK 0xAA           a value
"""


class Table(unittest.TestCase):
    def test_good_table(self):
        records, constants = gen.parse(GOOD.splitlines())
        values = {name: val for _, name, val, _ in gen.definitions(records, constants)}
        self.assertEqual(values, {"SECTOR_SIZE": 8, "CODE": 0, "CODE_SIZE": 4, "DATA": 4, "DATA_SIZE": 2,
                                  "SIG": 6, "SIG_SIZE": 2, "PAIR_SIZE": 2, "P_A": 0, "P_A_SIZE": 1,
                                  "P_B": 1, "P_B_SIZE": 1, "HALF": 4, "MARK": 0xAA})

    def test_contradictions_are_refused(self):
        cases = [
            ("gap", GOOD.replace("0x6 2 sig", "0x7 1 sig"), r"line 4: sig at 0x7 leaves a gap"),
            ("overlap", GOOD.replace("0x6 2 sig", "0x5 3 sig"), r"line 4: sig at 0x5 leaves an overlap"),
            ("short record", GOOD.replace("0x6 2 sig", "0x6 1 sig"), r"line 1: .* fill 0x7 of its 0x8"),
            ("long record", GOOD.replace("0x1 1 b", "0x1 2 b"), r"line 5: .* fill 0x3 of its 0x2"),
            ("name twice", GOOD.replace("0x4 2 data", "0x4 2 code"), r"CODE is defined twice"),
            ("unknown name", GOOD.replace("SECTOR_SIZE/2", "SECTORS/2"), r"'SECTORS' is not defined"),
            ("uneven division", GOOD.replace("SECTOR_SIZE/2", "SECTOR_SIZE/3"), r"does not divide evenly"),
            ("too big", GOOD.replace("MARK 0xAA", "MARK 0x100"), r"MARK = 0x100 does not fit a u8"),
            ("bad type", GOOD.replace("u8   MARK", "u32  MARK"), r"type u32 is none of"),
            ("no sector first", GOOD.replace("record sector", "record other"), r"must start with"),
        ]
        for name, table, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(gen.LayoutError, message):
                    gen.parse(table.splitlines())


def assemble(source):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sector.asm")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        return subprocess.run([NASM, "-f", "bin", "-I", LAYOUT_DIR + "/", "-o", os.path.join(tmp, "sector.bin"),
                               path], capture_output=True, text=True, check=False)


class Placement(unittest.TestCase):
    """The placement checks run on the real source: one byte more in one
    field, and the first field found out of place is the one behind it."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(BOOT, "menu_sector.asm"), encoding="utf-8") as f:
            cls.source = f.read()

    def test_as_built(self):
        self.assertEqual(assemble(self.source).returncode, 0)

    def test_a_moved_label_names_its_field(self):
        for field, pushed_by in (("header_tail", "default_slot"), ("magic", "item_prefix"),
                                 ("y2k_month", "y2k_year"), ("entries", "boot_order"),
                                 ("boot_signature", "partition_table")):
            with self.subTest(field):
                source = re.sub(rf"^({pushed_by}:.*)$", r"\1\n        db 0", self.source, count=1, flags=re.M)
                self.assertNotEqual(source, self.source)
                run = assemble(source)
                self.assertNotEqual(run.returncode, 0)
                misplaced = re.findall(r"error: (\w+) is not at", run.stderr)
                self.assertEqual(misplaced[:1], [field], run.stderr)


def main():
    global NASM, LAYOUT_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--nasm", required=True)
    parser.add_argument("--layout-dir", required=True)
    args, rest = parser.parse_known_args()
    NASM, LAYOUT_DIR = args.nasm, args.layout_dir
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
