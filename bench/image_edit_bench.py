#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times an edit of a qcow2 image against the one-shot write of QEMU's own
tool through the same block layer.

  bench/image_edit_bench.py [--korvane build/korvane] [--runs N]

On one 4 GiB qcow2 made by qemu-img convert from a partitioned raw image
(the menu installed once before the runs):

  korvane  korvane --disk=IMAGE /1:NAME, the name changing from run to run,
           so that every run reads, checks, backs nothing up (the sector is
           korvane's), writes and flushes sector 0;
  qemu-io  qemu-io -f qcow2 -c 'write -P 0x41 440 4' -c flush IMAGE: one
           write of four bytes in sector 0 and a flush, nothing read first.

Prints the median of each and their ratio, then what a run pays for the
block layer: the median of a report (only reads) and of the same edit on
the raw image and on the qcow2.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def timed(command, env):
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, env=env)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("image_edit_bench: %s failed:\n%s" % (" ".join(command), done.stderr.decode()))
    return seconds


def median_ms(commands, env):
    """The median over the commands (each run once), in milliseconds."""
    return statistics.median(timed(c, env) for c in commands) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    for tool in ("qemu-img", "qemu-io", "qemu-nbd", "sfdisk"):
        if shutil.which(tool) is None:
            sys.exit("image_edit_bench: needs %s (Debian's qemu-utils, fdisk)" % tool)
    korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane-bench-")
    try:
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
        raw = os.path.join(work, "disk.img")
        image = os.path.join(work, "disk.qcow2")
        with open(raw, "wb") as f:
            f.truncate(4 << 30)
        subprocess.run(["sfdisk", "--quiet", raw], input=b"start=2048, size=1GiB, type=c\nsize=1GiB, type=83\n",
                       check=True)
        subprocess.run(["qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", raw, image], check=True)
        for disk in (raw, image):
            timed([korvane, "--disk=" + disk, "/1:DOS", "/2:LINUX"], env)

        def edits(disk):
            return [[korvane, "--disk=" + disk, "/1:DOS%d" % (i % 2)] for i in range(args.runs)]

        qemu_io = [["qemu-io", "-f", "qcow2", "-c", "write -P 0x41 440 4", "-c", "flush", image]] * args.runs
        # Taken in turns, so that a change in the machine's load falls on both.
        korvane_times, qemu_times = [], []
        for edit, write in zip(edits(image), qemu_io):
            korvane_times.append(timed(edit, env))
            qemu_times.append(timed(write, env))
        edit_ms = statistics.median(korvane_times) * 1000
        qemu_ms = statistics.median(qemu_times) * 1000
        # The write of qemu-io is undone, so the figures below start from
        # the menu as installed.
        timed([korvane, "--disk=" + image, "/1:DOS"], env)
        print("edit of a qcow2:   korvane %.1f ms, qemu-io %.1f ms, ratio %.2f" % (edit_ms, qemu_ms, edit_ms / qemu_ms))
        report_raw = median_ms([[korvane, "--disk=" + raw]] * args.runs, env)
        report_qcow2 = median_ms([[korvane, "--disk=" + image]] * args.runs, env)
        edit_raw = median_ms(edits(raw), env)
        edit_qcow2 = median_ms(edits(image), env)
        print("report:            raw %.1f ms, qcow2 %.1f ms (+%.1f ms)"
              % (report_raw, report_qcow2, report_qcow2 - report_raw))
        print("edit:              raw %.1f ms, qcow2 %.1f ms (+%.1f ms)" % (edit_raw, edit_qcow2, edit_qcow2 - edit_raw))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
