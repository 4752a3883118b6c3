# SPDX-License-Identifier: MIT
"""The PC model's BIOS rows (tests/machine/bios_rows.hpp) on SeaBIOS in QEMU.

The rows that bios_tests holds against the model (each interrupt's, and
the I/O ports') run here on the real BIOS, so that the model's answers are
SeaBIOS's answers as measured, not as read in its source. bios_rows_print
gives the rows; one QEMU boot runs every row of one disk (a 4 GiB disk at
255 heads, a 200 MiB one at 16): the disk's sector 0 (bios_rows_guest.asm)
sets each row's state and registers, runs its code and interrupt, and
reports the registers, flags and the bytes the row checks on QEMU's debug
console. Before each row the guest puts the state a fresh model starts in:
the data area's video and keyboard fields, eight blank text pages, the tick
count, and a clock that agrees with it.

A row is not run here when the model lacks its service (SeaBIOS answers it,
the row says only that the model does not) or when it names why in
not_on_seabios; each is listed with its reason.

Run:  python3 bios_rows_test.py  with the environment CTest sets:
  KORVANE_BIOS_ROWS        the bios_rows_print program
  KORVANE_BIOS_ROWS_GUEST  the assembled bios_rows_guest.asm
Exits with 77 (skipped) when qemu-system-i386 is not installed.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qemu_machine import machine_arguments, qemu_available  # noqa: E402

SKIP = 77
SECTOR = 512

# Where the guest finds the rows (its ROWS_LBA, ROWS_SECTORS); the sectors
# before them hold the test disk's pattern, as do the disk's last ones.
ROWS_LBA = 4096
ROWS_SECTORS = 127
LAST_SECTORS = 64

# The model's clock and memory: the date its tests' host gives, the tick
# count a fresh machine has, 32 MiB.
DATE = "2026-12-25"
START_TICK = 0x1000
TICKS_PER_DAY = 0x1800B0
MEMORY_MB = 32

KEY_BUFFER, KEY_BUFFER_END = 0x1E, 0x3E  # offsets in segment 0040h
FLAG_CF, FLAG_ZF = 0x0001, 0x0040
DEFAULT_FLAGS = 0x0002


def disk_sector(lba):
    """Sector lba of the test disk, as bios_rows.hpp's disk_sector() makes it."""
    s = bytearray([0xEE]) * SECTOR
    s[0] = (lba + 1) & 0xFF
    s[1] = (lba >> 8) & 0xFF
    return bytes(s)


def word(v):
    return list(struct.pack("<H", v))


def bcd(v):
    return (v // 10) << 4 | v % 10


def start_memory(tick):
    """The data area's fields as a fresh model has them (reset_bios_state)."""
    return [
        (0x449, [0x03]), (0x44A, word(80)), (0x44C, word(0x1000)), (0x44E, word(0)),
        (0x450, [0] * 16), (0x460, word(0x0607)), (0x462, [0]), (0x463, word(0x3D4)),
        (0x484, [24]),
        (0x41A, word(KEY_BUFFER)), (0x41C, word(KEY_BUFFER)),
        (0x480, word(KEY_BUFFER)), (0x482, word(KEY_BUFFER_END)), (0x417, word(0)),
        (0x470, [0]), (0x46C, list(struct.pack("<I", tick))),
    ]


def row_tick(row):
    """The tick count the row runs at: a fresh machine's, or what it sets."""
    tick = START_TICK
    for at, data in row["memory_in"]:
        if at <= 0x46C and at + len(data) >= 0x470:
            tick = struct.unpack("<I", bytes(data[0x46C - at:0x470 - at]))[0]
    return tick


def clock_registers(tick):
    """CMOS registers for the time the model reads from the tick count, and
    the date; the model's clock follows its ticks, a real one does not."""
    seconds = tick * 86400 // TICKS_PER_DAY % 86400
    year, month, day = (int(x) for x in DATE.split("-"))
    return [(0x00, bcd(seconds % 60)), (0x02, bcd(seconds // 60 % 60)), (0x04, bcd(seconds // 3600)),
            (0x07, bcd(day)), (0x08, bcd(month)), (0x09, bcd(year % 100)), (0x32, bcd(year // 100))]


def encode_row(row):
    """One row as bios_rows_guest.asm reads it."""
    code = bytes(row["before"])
    if row["interrupt"] is not None:  # a port row has none
        code += bytes([0xCD, row["interrupt"]])
    code += b"\xCB"  # retf
    r = row["in"]
    out = bytearray([len(code)]) + code
    out += struct.pack("<7I3H", r["ax"], r["bx"], r["cx"], r["dx"], r["si"], r["di"], r["bp"],
                       r["ds"], r["es"], r["flags"] or DEFAULT_FLAGS)
    cmos = clock_registers(row_tick(row))
    out += bytes([len(cmos)]) + b"".join(bytes(pair) for pair in cmos)
    # Keys the row types are in the BIOS's ring before the int, where the
    # keyboard's interrupt would have put them.
    memory = start_memory(START_TICK)
    if row["keys"]:
        ring = b"".join(struct.pack("<H", k) for k in row["keys"])
        memory += [(0x400 + KEY_BUFFER, list(ring)), (0x41C, word(KEY_BUFFER + len(ring)))]
    memory += [(at, data) for at, data in row["memory_in"]]
    out += bytes([len(memory)])
    for at, data in memory:
        out += struct.pack("<IH", at, len(data)) + bytes(data)
    checks = [at for at, _ in row["out"]["memory"]]
    out += bytes([len(checks)]) + b"".join(struct.pack("<I", at) for at in checks)
    return bytes(out)


def make_disk(path, sectors, guest, rows):
    data = struct.pack("<H", len(rows)) + b"".join(encode_row(r) for r in rows)
    if len(data) > ROWS_SECTORS * SECTOR:
        raise ValueError("the rows of one disk fill more than %d sectors" % ROWS_SECTORS)
    with open(path, "wb") as f:
        f.truncate(sectors * SECTOR)
        f.write(guest)
        f.write(b"".join(disk_sector(lba) for lba in range(1, ROWS_LBA)))
        f.seek(ROWS_LBA * SECTOR)
        f.write(data)
        f.seek((sectors - LAST_SECTORS) * SECTOR)
        f.write(b"".join(disk_sector(lba) for lba in range(sectors - LAST_SECTORS, sectors)))


def run_on_seabios(directory, name, sectors, guest, rows):
    """Boots the disk of these rows once; returns each row's report:
    (EAX, EBX, ECX, EDX, ESI, EDI, FLAGS, DS, ES, [checked bytes])."""
    image = os.path.join(directory, name + ".img")
    console = os.path.join(directory, name + ".out")
    make_disk(image, sectors, guest, rows)
    command = machine_arguments(image, rtc=DATE + "T00:00:00", memory_mb=MEMORY_MB)
    command += ["-display", "none", "-monitor", "none", "-debugcon", "file:" + console,
                "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    # isa-debug-exit ends QEMU with (value << 1) | 1; the guest writes 0.
    if run.returncode != 1:
        raise AssertionError("QEMU ended with %d: %s" % (run.returncode, run.stderr.decode(errors="replace")))
    with open(console, "rb") as f:
        report = f.read()
    if report[:1] == b"\x5A":
        raise AssertionError("the guest could not load its rows: int 13h AH=%02Xh" % report[1])
    results, at = [], 0
    for row in rows:
        n = len(row["out"]["memory"])
        if report[at:at + 1] != b"\xA5":
            raise AssertionError("the report ends or loses step at row %r" % row["what"])
        values = struct.unpack("<6I3H", report[at + 1:at + 31])
        results.append(values + (list(report[at + 31:at + 31 + n]),))
        at += 31 + n
    if at != len(report):
        raise AssertionError("%d bytes more in the report than the rows explain" % (len(report) - at))
    return results


def differences(row, result):
    """What SeaBIOS answered otherwise than the row expects, in words."""
    eax, ebx, ecx, edx, _, _, flags, _, _, memory = result
    got = {"al": eax & 0xFF, "ax": eax & 0xFFFF, "bx": ebx & 0xFFFF, "cx": ecx & 0xFFFF, "dx": edx & 0xFFFF,
           "eax": eax, "ebx": ebx, "ecx": ecx,
           "cf": bool(flags & FLAG_CF), "zf": bool(flags & FLAG_ZF)}
    out = row["out"]
    said = []
    for name, value in got.items():
        if name in out and out[name] != value:
            if name in ("cf", "zf"):
                said.append("%s=%d, not %d" % (name.upper(), value, out[name]))
            else:
                said.append("%s=%Xh, not %Xh" % (name.upper(), value, out[name]))
    for (at, want), value in zip(out["memory"], memory):
        if want != value:
            said.append("[%05Xh]=%02Xh, not %02Xh" % (at, value, want))
    return said


def not_on_seabios(row):
    """Why a row does not run on SeaBIOS, or None."""
    if "unsupported" in row["out"]:
        return "the model lacks %s: the row holds its refusal, no BIOS's answer" % row["out"]["unsupported"]
    return row.get("not_on_seabios")


def name(row):
    return "ports" if row["interrupt"] is None else "int %02Xh" % row["interrupt"]


def load_rows():
    printed = subprocess.run([os.environ["KORVANE_BIOS_ROWS"]], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in printed.stdout.splitlines()]


class BiosRowsTest(unittest.TestCase):
    def test_rows_answer_as_seabios_does(self):
        with open(os.environ["KORVANE_BIOS_ROWS_GUEST"], "rb") as f:
            guest = f.read()
        rows = load_rows()
        disks = {}
        for row in rows:
            reason = not_on_seabios(row)
            if reason:
                print("not on SeaBIOS: %s %s: %s" % (name(row), row["what"], reason))
                continue
            d = row["disk"]
            disks.setdefault((d["sectors"], d["heads"], d["sectors_per_track"]), []).append(row)
        self.assertTrue(disks, "no row to run")
        directory = tempfile.mkdtemp(prefix="korvane-bios-rows-")
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        with ThreadPoolExecutor(max_workers=len(disks)) as pool:
            runs = {disk: pool.submit(run_on_seabios, directory, "disk%d" % i, disk[0], guest, disk_rows)
                    for i, (disk, disk_rows) in enumerate(disks.items())}
            for disk, run in runs.items():
                for row, result in zip(disks[disk], run.result()):
                    with self.subTest(interrupt=name(row), row=row["what"],
                                      disk="%d sectors" % disk[0]):
                        self.assertEqual([], differences(row, result))


if __name__ == "__main__":
    if not qemu_available():
        print("SKIPPED: qemu-system-i386 not found; scripts/setup installs qemu-system-x86")
        sys.exit(SKIP)
    sys.exit(0 if unittest.main(argv=[sys.argv[0], "-v"], exit=False).result.wasSuccessful() else 1)
