#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvane's runs against their peers, interleaved in one run, so that both
of a pair meet the same machine, the same caches and the same load.

  bench/peer_bench.py [--korvane PATH] [--pairs N] [--previews N] [--demo-image IMAGE]

Each pair runs the two commands one after the other, in turns which goes
first, and times each from the start of its process to its end:

  edit     korvane --disk=IMAGE /t:N (N turn by turn 5 and 6, so every run
           writes; korvane syncs the sector it writes) against install-mbr
           --timeout N IMAGE followed by `sync IMAGE` (the same durability);
  report   korvane --disk=IMAGE against install-mbr --list IMAGE;
  start    korvane --version against true: what every run pays before
           it does anything;
  preview  korvane --disk=DEMO --preview --keys=2 against QEMU with SeaBIOS
           booting the same image to partition 2's boot sector
           (bench/preview_bench.py times both), with --demo-image only.

The images are files of the bench's own in a temporary folder. Prints each
pair's medians and the ratio of korvane's to its peer's, and the target:
figures, not a test, so it fails on nothing but a run that fails.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)


# The standard streams of a timed process: nothing in, nothing kept.
QUIET = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY, 0) for fd in (0, 1, 2)]


def timed(command, env):
    """Seconds from the start of `command`'s process to its end (spawned
    without a shell, its output dropped); exits the bench when it fails."""
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, env, file_actions=QUIET)
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        again = subprocess.run(command, capture_output=True, env=env)
        sys.exit("peer_bench: %s failed (%d): %s" % (" ".join(command), again.returncode, again.stderr.decode()))
    return seconds


def make_image(path):
    """8 MiB, two partitions, as sfdisk writes them."""
    with open(path, "wb") as f:
        f.truncate(8 << 20)
    table = "label: dos\nstart=2048, size=8192, type=c, bootable\nstart=10240, type=83\n"
    subprocess.run(["sfdisk", "--quiet", path], input=table.encode(), check=True)


def pairs(ours, peer, count, env):
    """`count` interleaved pairs; (our median, peer's median) in seconds."""
    mine, theirs = [], []
    for i in range(count):
        first, second = (ours, peer) if i % 2 == 0 else (peer, ours)
        a = [timed(step, env) for step in first(i)]
        b = [timed(step, env) for step in second(i)]
        (mine if first is ours else theirs).append(sum(a))
        (theirs if first is ours else mine).append(sum(b))
    return statistics.median(mine), statistics.median(theirs)


def show(name, peer_name, ours, theirs, target):
    print("%-8s korvane %8.2f ms  %-28s %8.2f ms  ratio %5.2f  (%s)"
          % (name, ours * 1000, peer_name, theirs * 1000, ours / theirs, target))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--previews", type=int, default=9)
    parser.add_argument("--demo-image", help="the demo image (scripts/demo --image) for the preview's pair")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    install_mbr = shutil.which("install-mbr") or "/usr/sbin/install-mbr"
    sync, true = shutil.which("sync"), shutil.which("true")
    if not os.path.exists(install_mbr):
        sys.exit("peer_bench: install-mbr not found (Debian's mbr package; scripts/setup installs it)")

    work = tempfile.mkdtemp(prefix="korvane-bench-")
    try:
        # The backups of the bench's images stay in its own folder.
        env = dict(os.environ, XDG_STATE_HOME=work)
        ours_image = os.path.join(work, "korvane.img")
        peer_image = os.path.join(work, "peer.img")
        make_image(ours_image)
        make_image(peer_image)
        timed([korvane, "--disk=" + ours_image, "/1:DOS", "/2:Linux", "/t:5"], env)
        timed([install_mbr, "--force", peer_image], env)

        edit = pairs(
                     lambda i: [[korvane, "--disk=" + ours_image, "/t:%d" % (5 + i % 2)]],
                     lambda i: [[install_mbr, "--timeout", str(90 + i % 2), peer_image], [sync, peer_image]],
                     args.pairs, env)
        show("edit", "install-mbr + sync", *edit, "target <= 1.0")
        report = pairs(
                       lambda i: [[korvane, "--disk=" + ours_image]],
                       lambda i: [[install_mbr, "--list", peer_image]],
                       args.pairs, env)
        show("report", "install-mbr --list", *report, "target <= 2.0")
        start = pairs(lambda i: [[korvane, "--version"]], lambda i: [[true]], args.pairs, env)
        show("start", "true", *start, "for the record")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.demo_image:
        import preview_bench  # noqa: E402  (needs QEMU)

        if not preview_bench.qemu_available():
            sys.exit("peer_bench: qemu-system-i386 not found (scripts/setup installs it)")
        with open(args.demo_image, "rb") as f:
            sector0 = f.read(512)
        command = [korvane, "--disk={image}", "--preview", "--keys=2"]
        previews, boots = [], []
        for i in range(args.previews):
            if i % 2 == 0:
                previews.append(preview_bench.time_preview(command, args.demo_image))
                boots.append(preview_bench.time_qemu(args.demo_image))
            else:
                boots.append(preview_bench.time_qemu(args.demo_image))
                previews.append(preview_bench.time_preview(command, args.demo_image))
            # The guest writes sector 0 back when the choice changes it.
            with open(args.demo_image, "r+b") as f:
                f.write(sector0)
        show("preview", "QEMU + SeaBIOS", statistics.median(previews), statistics.median(boots),
             "README's figure: no worse")
    return 0


if __name__ == "__main__":
    sys.exit(main())
