#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times how soon the preview ends sectors 0 that would never boot.

  bench/preview_limits_bench.py [--korvane build/korvane] [--runs N]

Each case is a sector 0 of a few instructions on a small image, previewed
with --keys=wait: a loop that asks the BIOS nothing, one that rewrites its
own code, a jump into the ROM area, endless printing, endless key checks.
The preview must end each with exit code 7 within a second of host time;
printed are the worst time of N runs and the outcome's line.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = [
    ("a loop without requests", bytes([0x40, 0xEB, 0xFD])),                   # inc ax; jmp $-1
    ("code that rewrites itself", bytes([0xFE, 0x06, 0x03, 0x7C, 0x90, 0xEB, 0xF9])),  # inc byte [7C03h]; nop; jmp
    ("a jump into the ROM", bytes([0xEA, 0xF0, 0xFF, 0x00, 0xF0])),          # jmp F000:FFF0
    ("prints for ever", bytes([0xB8, 0x41, 0x0E, 0xCD, 0x10, 0xEB, 0xF9])),  # mov ax,0E41h; int 10h; jmp
    ("key checks for ever", bytes([0xB4, 0x01, 0xCD, 0x16, 0xEB, 0xFA])),    # mov ah,1; int 16h; jmp
]


def image_with(code, folder):
    sector = bytearray(512)
    sector[:len(code)] = code
    sector[510:512] = b"\x55\xAA"
    path = os.path.join(folder, "hostile.img")
    with open(path, "wb") as f:
        f.write(sector)
        f.truncate(1 << 20)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=os.path.join(HERE, "..", "build", "korvane"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    worst_of_all = 0.0
    with tempfile.TemporaryDirectory() as folder:
        for name, code in CASES:
            image = image_with(code, folder)
            worst, line = 0.0, ""
            for _ in range(args.runs):
                start = time.monotonic()
                done = subprocess.run([args.korvane, "--disk=" + image, "--preview", "--keys=wait"],
                                      capture_output=True, text=True, timeout=30)
                worst = max(worst, time.monotonic() - start)
                if done.returncode != 7:
                    sys.exit("preview_limits_bench: %s: exit %d\n%s%s" % (name, done.returncode, done.stdout,
                                                                          done.stderr))
                line = [t for t in done.stdout.splitlines() if t.startswith("korvane: preview:")][-1]
            worst_of_all = max(worst_of_all, worst)
            print("%-28s %7.1f ms  %s" % (name, worst * 1000, line))
    print("the slowest ended after %.0f ms (the limit: 1000 ms)" % (worst_of_all * 1000))
    return 0 if worst_of_all < 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
