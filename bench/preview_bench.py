#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the preview of the demo image against the same boot under QEMU.

  bench/preview_bench.py IMAGE [--runs N] [--preview COMMAND...]

Both are timed from the start of their process to the jump into partition
2's boot sector, with the key 2 pressed as soon as the menu is there:

  preview  build/korvane --disk=IMAGE --preview --keys=2 (or COMMAND, in
           which {image} stands for IMAGE: build/bench/preview_image {image} 2
           is the engine alone), until the process ends, having printed the
           jump;
  QEMU     qemu-system-i386 with SeaBIOS, headless, the screen read from
           video memory through the monitor as fast as it answers; 2 is
           sent when the menu is complete, the time taken when the guest
           sector of partition 2 has printed its line.

Prints the median of each and their ratio. IMAGE is the demo image
(scripts/demo --image makes it).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from qemu_screen import qemu_available, time_to_screen

HERE = os.path.dirname(os.path.abspath(__file__))

MENU = re.compile(r"^  3\. ", re.MULTILINE)
STARTED = re.compile(r"^guest: partition 2", re.MULTILINE)


def time_preview(command, image):
    start = time.monotonic()
    done = subprocess.run([word.replace("{image}", image) for word in command], capture_output=True, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0 or "partition 2 would start" not in done.stdout:
        sys.exit("preview_bench: the preview did not start partition 2:\n" + done.stdout + done.stderr)
    return seconds


def time_qemu(image):
    return time_to_screen(image, MENU, "2", STARTED, "preview_bench", "partition 2 did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--preview", nargs="+",
                        default=[os.path.join(HERE, "..", "build", "korvane"), "--disk={image}", "--preview",
                                 "--keys=2"])
    args = parser.parse_args()
    if not qemu_available():
        sys.exit("preview_bench: qemu-system-i386 not found (scripts/setup installs it)")
    # The guest writes sector 0 back when the choice changes it: every run
    # of either starts from the same sector.
    with open(args.image, "rb") as f:
        sector0 = f.read(512)
    previews, boots = [], []
    for _ in range(args.runs):
        previews.append(time_preview(args.preview, args.image))
        boots.append(time_qemu(args.image))
        with open(args.image, "r+b") as f:
            f.write(sector0)
    preview, qemu = statistics.median(previews), statistics.median(boots)
    print("preview of the demo image, keys 2:   %8.1f ms (median of %d)" % (preview * 1000, args.runs))
    print("QEMU + SeaBIOS, the same boot:       %8.1f ms" % (qemu * 1000))
    print("the preview is %.0f times as fast" % (qemu / preview))
    return 0


if __name__ == "__main__":
    sys.exit(main())
