#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the whole boot previewed against the same boot under QEMU: from the
start of the process to a loader's first screen.

  bench/follow_bench.py IMAGES [--runs N] [--korvane PATH]

IMAGES is the directory of tests/e2e/loader_images.py's images (the build
makes it as build/tests/e2e/loader-images when the e2e tests run). For each
loader, a copy of its image gets the menu, and then:

  preview  korvane --disk=COPY --preview --follow --keys=1 --json, until the
           process ends; it counts only when its screen is the loader's
           (syslinux's boot: line, GRUB's menu entry);
  QEMU     qemu-system-i386 with SeaBIOS, headless, the screen read from
           video memory through the monitor as fast as it answers; 1 is
           sent when the menu is there, the time taken when the loader's
           screen is.

Prints the median of each and their ratio (the goal: the preview 10 times
as fast), or what the preview ended with when it did not get there.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from qemu_screen import qemu_available, time_to_screen

HERE = os.path.dirname(os.path.abspath(__file__))

MENU = re.compile(r"^  1\. ", re.MULTILINE)
# image, menu options, the loader's first screen
LOADERS = [
    ("syslinux", "syslinux.img", ["/1:Syslinux"], re.compile(r"^boot:", re.MULTILINE)),
    ("GRUB 2", "grub.img", ["/2:GRUB", "/o:2"], re.compile(r"GRUB 2 from partition 2", re.MULTILINE)),
]


def time_preview(korvane, image, screen):
    start = time.monotonic()
    done = subprocess.run([korvane, "--disk=" + image, "--preview", "--follow", "--keys=1", "--json"],
                          capture_output=True, text=True)
    seconds = time.monotonic() - start
    preview = json.loads(done.stdout)["preview"]
    if not screen.search("\n".join(preview["screen"])):
        return None, preview["outcome"] + (": " + preview.get("limit_reason", "") if "limit_reason" in preview else "")
    return seconds, None


def time_qemu(image, screen):
    return time_to_screen(image, MENU, "1", screen, "follow_bench", "the loader's screen did not come")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("images")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--korvane", default=os.path.join(HERE, "..", "build", "korvane"))
    args = parser.parse_args()
    if not qemu_available():
        sys.exit("follow_bench: qemu-system-i386 not found")
    work = tempfile.mkdtemp(prefix="korvane-follow-bench-")
    try:
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
        for name, file, options, screen in LOADERS:
            image = os.path.join(work, file)
            subprocess.run(["cp", "--sparse=always", os.path.join(args.images, file), image], check=True)
            subprocess.run([args.korvane, "--disk=" + image, *options], check=True, capture_output=True, env=env)
            previews, why = [], None
            for _ in range(args.runs):
                seconds, why = time_preview(args.korvane, image, screen)
                if seconds is None:
                    break
                previews.append(seconds)
            # QEMU writes sector 0 back: each boot on a fresh copy of the install.
            saved = image + ".menu"
            subprocess.run(["cp", "--sparse=always", image, saved], check=True)
            qemus = []
            for _ in range(args.runs):
                subprocess.run(["cp", "--sparse=always", saved, image], check=True)
                qemus.append(time_qemu(image, screen))
            qemu = statistics.median(qemus)
            if previews:
                preview = statistics.median(previews)
                print("%-8s preview %.3f s, QEMU %.3f s: %.1f times as fast (median of %d)"
                      % (name, preview, qemu, qemu / preview, args.runs))
            else:
                print("%-8s preview does not reach the loader's screen (it ends: %s); QEMU %.3f s (median of %d)"
                      % (name, why, qemu, args.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
