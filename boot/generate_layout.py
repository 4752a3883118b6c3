#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns boot/menu_sector.layout into the record's definitions for NASM, C++
and Python.

    generate_layout.py LAYOUT OUTPUT_DIR

writes menu_sector_layout.inc (the constants, for any program in boot/),
menu_sector_layout_check.inc (one placement check per field of the sector,
for a program that lays out the configuration area with labels named after
the fields), menu_sector_layout.hpp and menu_sector_layout.py. A table that
contradicts itself (a gap, an overlap, a record not filled, a name given
twice) is refused with its line number, and nothing is written.
"""

import ast
import os
import sys

TYPES = {"size": "std::size_t", "u8": "std::uint8_t", "u16": "std::uint16_t"}
LIMITS = {"size": 0xFFFF, "u8": 0xFF, "u16": 0xFFFF}
GENERATED = "generated from boot/menu_sector.layout by boot/generate_layout.py, do not edit"
# Generated files carry the licence of the table they come from.
LICENCE = "SPDX-License-Identifier: MIT"


class LayoutError(Exception):
    pass


def evaluate(expression, known, where):
    """Integer value of EXPRESSION over the constants defined so far."""
    try:
        tree = ast.parse(expression, mode="eval")
    except SyntaxError as e:
        raise LayoutError(f"{where}: cannot read '{expression}'") from e

    def value(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            if node.id not in known:
                raise LayoutError(f"{where}: '{node.id}' is not defined above")
            return known[node.id]
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -value(node.operand)
        if isinstance(node, ast.BinOp):
            a, b = value(node.left), value(node.right)
            if isinstance(node.op, ast.Add):
                return a + b
            if isinstance(node.op, ast.Sub):
                return a - b
            if isinstance(node.op, ast.Mult):
                return a * b
            if isinstance(node.op, ast.Div):
                if b == 0 or a % b:
                    raise LayoutError(f"{where}: '{expression}' does not divide evenly")
                return a // b
        raise LayoutError(f"{where}: only numbers, names, + - * / and parentheses in '{expression}'")

    return value(tree.body)


def parse(lines):
    """The records (with their fields) and the constants of a layout table,
    and every name with its value."""
    records, constants, known = [], [], {}

    def define(name, val, where):
        if name in known:
            raise LayoutError(f"{where}: {name} is defined twice")
        known[name] = val

    def close(record):
        if record is not None and record["next"] != record["size"]:
            raise LayoutError(f"{record['where']}: the fields of {record['name']} "
                              f"fill {record['next']:#x} of its {record['size']:#x} bytes")

    record = None
    for number, line in enumerate(lines, 1):
        where = f"line {number}"
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        words = line.split(None, 4)
        if words[0] == "record":
            if len(words) != 5:
                raise LayoutError(f"{where}: record NAME PREFIX SIZE_CONSTANT SIZE")
            close(record)
            name, prefix, size_name = words[1], "" if words[2] == "-" else words[2], words[3]
            size = evaluate(words[4], known, where)
            define(size_name, size, where)
            record = {"name": name, "prefix": prefix, "size_name": size_name, "size": size,
                      "fields": [], "next": 0, "where": where}
            records.append(record)
        elif words[0] == "const":
            if len(words) != 5:
                raise LayoutError(f"{where}: const TYPE NAME EXPRESSION comment")
            close(record)
            record = None
            kind, name, expression, comment = words[1], words[2], words[3], words[4].strip()
            if kind not in TYPES:
                raise LayoutError(f"{where}: type {kind} is none of {', '.join(TYPES)}")
            val = evaluate(expression, known, where)
            if not 0 <= val <= LIMITS[kind]:
                raise LayoutError(f"{where}: {name} = 0x{val:X} does not fit a {kind}")
            define(name, val, where)
            constants.append({"kind": kind, "name": name, "value": val, "comment": comment})
        else:
            if record is None:
                raise LayoutError(f"{where}: a field outside a record")
            words = line.split(None, 3)
            if len(words) != 4:
                raise LayoutError(f"{where}: OFFSET SIZE NAME comment")
            offset, size = evaluate(words[0], known, where), evaluate(words[1], known, where)
            name, comment = words[2], words[3].strip()
            if offset != record["next"]:
                what = "a gap" if offset > record["next"] else "an overlap"
                raise LayoutError(f"{where}: {name} at {offset:#x} leaves {what} "
                                  f"after {record['next']:#x}")
            if size <= 0:
                raise LayoutError(f"{where}: {name} has no bytes")
            constant = (record["prefix"] + name).upper()
            define(constant, offset, where)
            define(constant + "_SIZE", size, where)
            record["fields"].append({"name": name, "constant": constant, "offset": offset,
                                     "size": size, "comment": comment})
            record["next"] = offset + size
    close(record)
    if not records or records[0]["name"] != "sector":
        raise LayoutError("line 1: the table must start with the record 'sector'")
    return records, constants


def definitions(records, constants):
    """(kind, name, value, comment) of every constant, in table order."""
    for record in records:
        yield "size", record["size_name"], record["size"], f"bytes in one {record['name']}"
        for f in record["fields"]:
            where = "" if record["name"] == "sector" else f"{record['name']}: "
            yield "size", f["constant"], f["offset"], where + f["comment"]
            yield "size", f["constant"] + "_SIZE", f["size"], ""
    for c in constants:
        yield c["kind"], c["name"], c["value"], c["comment"]


def lines(records, constants, form, width, comment_mark):
    """One line per constant: FORM filled with kind, name and value, then
    the comment behind COMMENT_MARK in column WIDTH."""
    for kind, name, val, comment in definitions(records, constants):
        line = form.format(type=TYPES[kind], name=name, value=val)
        yield f"{line:<{width}} {comment_mark} {comment}" if comment else line


def nasm(records, constants):
    out = [f"; {LICENCE}", f"; menu_sector_layout.inc - {GENERATED}.", ""]
    out += lines(records, constants, "{name:<26} equ 0x{value:04X}", 40, ";")
    return "\n".join(out) + "\n"


def nasm_check(records):
    out = [f"; {LICENCE}", f"; menu_sector_layout_check.inc - {GENERATED}.",
           "; Included behind the configuration area: every field of the sector",
           "; sits at its offset of the table, or the build stops naming it.", ""]
    for f in records[0]["fields"]:
        out += [f"%if {f['name']} - $$ != {f['constant']}",
                f"  %error \"{f['name']} is not at 0x{f['offset']:03X}, its offset in menu_sector.layout\"",
                "%endif"]
    return "\n".join(out) + "\n"


def cpp(records, constants):
    out = [f"// {LICENCE}", f"// menu_sector_layout.hpp - {GENERATED}.",
           "// The record's offsets, sizes and values; menu_sector.hpp includes it.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           "namespace korvane {", ""]
    out += lines(records, constants, "inline constexpr {type} {name} = 0x{value:X};", 64, "//")
    out += ["", "}  // namespace korvane"]
    return "\n".join(out) + "\n"


def python(records, constants):
    out = [f"# {LICENCE}", f'"""menu_sector_layout - {GENERATED}."""', ""]
    out += lines(records, constants, "{name} = 0x{value:X}", 40, "#")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    layout, out_dir = argv[1], argv[2]
    with open(layout, encoding="utf-8") as f:
        try:
            records, constants = parse(f.read().splitlines())
        except LayoutError as e:
            print(f"{layout}: {e}", file=sys.stderr)
            return 1
    outputs = {
        "menu_sector_layout.inc": nasm(records, constants),
        "menu_sector_layout_check.inc": nasm_check(records),
        "menu_sector_layout.hpp": cpp(records, constants),
        "menu_sector_layout.py": python(records, constants),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name, text in outputs.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
