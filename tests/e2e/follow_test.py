# SPDX-License-Identifier: MIT
"""The whole boot previewed: korvane --preview --follow held against QEMU with
SeaBIOS, on loader_images.py's images, up to the screen each boot stops at
(a loader's prompt or menu, a boot sector's line, "Rd").

Run one group:  python3 follow_test.py Sector0Test
Besides e2e_test.py's environment:
  KORVANE_LOADER_IMAGES  the directory that loader_images.py filled

Each row of the tables is one test: a copy of its image, sector 0 set up as
the row says, booted once under QEMU per size (4 GiB, and cut to 200 MiB,
where a BIOS gives the disk 16 heads instead of the table's 255) and, for
rows through the menu, per edition. The preview of the same disk with the
same keys must end with the rows that the boot code drew on QEMU's screen
(SeaBIOS's own lines above them aside), with the exit code that says
whether the boot entered a partition's boot sector.
"""

import json
import os
import re
import subprocess
import sys
import time
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image as di  # noqa: E402
import e2e_test as e2e  # noqa: E402
import loader_images as li  # noqa: E402
from qemu_machine import qemu_available  # noqa: E402

SIZES = (("4 GiB", di.IMAGE_SIZE), ("200 MiB", li.SMALL_SIZE))
EDITIONS = ("classic", "lba")
RTC = "2005-06-15T12:00:00"
SYSLINUX_MBR = "/usr/lib/syslinux/mbr/"

# A row: what it shows, the image, how sector 0 is made (a method of
# FollowCase and its arguments), the keys (sendkey names, pressed once the
# screen shows `ready`: the menu by default in a row through it), the text
# QEMU's screen shows when the boot has got as far as it goes (a regular
# expression), and the partition whose boot sector the boot enters (None:
# it enters none). A row without keys gives the preview none either, so
# its timeouts run out (install-mbr's prompt), as they do under QEMU.
Row = namedtuple("Row", "name image setup keys until partition ready", defaults=(None,))
MENU_READY = r"^  1\. "

# Rows through the menu: one boot per edition and size.
MENU_ROWS = [
    Row("syslinux, FAT16, hidden sectors set", "syslinux", ("menu", "/1:A", "/2:B", "/3:C", "/4:D"),
        ["1"], "^boot:", 1),
    Row("syslinux, FAT32, hidden sectors set", "syslinux", ("menu", "/1:A", "/2:B", "/3:C", "/4:D"),
        ["2"], "^boot:", 2),
    Row("syslinux, FAT16, hidden sectors 0", "syslinux", ("menu", "/1:A", "/2:B", "/3:C", "/4:D"),
        ["3"], "^boot:", 3),
    Row("syslinux, FAT32, hidden sectors 0", "syslinux", ("menu", "/1:A", "/2:B", "/3:C", "/4:D"),
        ["4"], "^boot:", 4),
    Row("GRUB 2 in a partition", "grub", ("menu", "/1:Syslinux", "/2:GRUB", "/o:2"),
        ["1"], r"automatically in 30s\.", 2),
    Row("two loaders: syslinux, GRUB hidden", "grub", ("menu", "/1:Syslinux", "/2:GRUB", "/1-2", "/2-1"),
        ["1"], "^boot:", 1),
    Row("two loaders: GRUB, syslinux hidden", "grub", ("menu", "/1:Syslinux", "/2:GRUB", "/1-2", "/2-1"),
        ["2"], r"automatically in 30s\.", 2),
    Row("a FAT boot sector with no system", "plain", ("menu", "/1:FAT"),
        ["1"], "^press any key to try again", 1),
]

# Rows of another boot record in sector 0: one boot per size.
SECTOR0_ROWS = [
    Row("syslinux mbr.bin", "syslinux", ("master_code", SYSLINUX_MBR + "mbr.bin", None),
        [], "^boot:", 1),
    Row("syslinux altmbr.bin", "syslinux", ("master_code", SYSLINUX_MBR + "altmbr.bin", 1),
        [], "^boot:", 1),
    Row("install-mbr's record", "syslinux", ("install_mbr",), [], "^boot:", 1),
    Row("korvane's standard record", "syslinux", ("standard_record",), [], "^boot:", 1),
    # A key at GRUB's menu stops its countdown, under QEMU and in the
    # preview alike; without one the preview would let the countdown run
    # out, which QEMU's screen is not held for.
    Row("GRUB 2 for the whole disk", "grubdisk", ("as_made",),
        ["kp_2"], r"command-line\.\Z", None, r"automatically in 30s\."),
]


def screen_rows(lines):
    """Rows without trailing blanks, the empty ones at the end dropped."""
    rows = [line.rstrip() for line in lines]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def drawn_rows(text):
    """The rows the boot code drew on QEMU's screen: below SeaBIOS's boot
    line while it is there, else (a loader cleared the screen) all."""
    rows = screen_rows(text.split("\n"))
    if e2e.BOOTING in rows:
        return rows[rows.index(e2e.BOOTING) + 1:]
    return rows


class FollowCase(e2e.E2ECase):
    def setUp(self):
        super().setUp()
        self.images = os.environ["KORVANE_LOADER_IMAGES"]

    def source(self, name):
        path = os.path.join(self.images, name + ".img")
        if not os.path.exists(path):
            try:
                with open(os.path.join(self.images, name + ".skip")) as f:
                    reason = f.read().strip()
            except OSError:
                reason = "%s not made (run loader_images.py)" % path
            self.skipTest(reason)
        return path

    # -- sector 0 as a row makes it --------------------------------------------

    def menu(self, edition, *options):
        self.korvane("--edition=" + edition, *options)

    def master_code(self, _, code_file, partition):
        with open(code_file, "rb") as f:
            code = f.read()[:440]
        di.put_master_code(self.image, code)
        if partition is None:
            di.set_bootable(self.image, 1)
        else:
            # altmbr.bin boots the partition whose number its byte 439 holds.
            di.write_sector(self.image, 0, di.read_sector(self.image)[:439] + bytes([partition]) +
                            di.read_sector(self.image)[440:])

    def install_mbr(self, _):
        di._run(["install-mbr", "--force", self.image])
        di.set_bootable(self.image, 1)

    def standard_record(self, _):
        self.korvane("--uninstall", "--force")
        di.set_bootable(self.image, 1)

    def as_made(self, _):
        pass

    # -- one boot and its preview -----------------------------------------------

    def make_disk(self, row, size, edition):
        subprocess.run(["cp", "--sparse=always", self.source(row.image), self.image], check=True)
        os.truncate(self.image, size)
        getattr(self, row.setup[0])(edition, *row.setup[1:])

    def qemu_screen(self, row, menu):
        """QEMU's screen once the boot got as far as it goes: the row's text,
        or the menu's "Rd" or "!x", and the screen then still for a moment
        (as long as it still shows that: a countdown moves on)."""
        until = re.compile("%s|^Rd$|^!x$" % row.until, re.MULTILINE)
        with self.boot(rtc=RTC) as m:
            ready = row.ready or (MENU_READY if menu else None)
            if ready is not None:
                m.wait_for(ready, timeout=20)
            for key in row.keys:
                m.sendkey(key)
            m.wait_for(until.pattern, timeout=20)
            text, since = m.text(), time.monotonic()
            while time.monotonic() - since < 0.3:
                time.sleep(0.05)
                now = m.text()
                if not until.search(now):
                    break
                if now != text:
                    text, since = now, time.monotonic()
            return text

    def preview(self, row):
        # No --keys at all: scripted, a run without them is as --keys=wait.
        keys = ["--keys=" + ",".join(e2e.PREVIEW_KEYS[k] for k in row.keys)] if row.keys else []
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.dir, "state"))
        result = subprocess.run([os.environ["KORVANE"], "--disk=" + self.image, "--preview", "--follow", "--json",
                                 *keys, "--date=" + RTC[:10]],
                                capture_output=True, text=True, timeout=60, env=env)
        self.assertIn(result.returncode, (0, 7), result.stdout + result.stderr)
        return result.returncode, json.loads(result.stdout)["preview"]

    def check_boot(self, row, menu, code, preview, qemu):
        """The preview of one boot against QEMU's screen of it."""
        self.assertEqual(qemu, screen_rows(preview["screen"]),
                         "preview: %s, %s" % (preview["outcome"], preview.get("chain")))
        stopped = qemu[-1:] in (["Rd"], ["!x"])
        entered = row.partition is not None and not stopped
        self.assertEqual(0 if entered else 7, code, preview["outcome"])
        chain = preview["chain"]
        self.assertEqual(0, chain[0]["lba"])
        if entered:
            self.assertEqual(row.partition, chain[1]["partition"], chain)
            self.assertEqual(di.partition_start(self.image, row.partition), chain[1]["lba"], chain)
        else:
            self.assertEqual(1, len(chain), chain)

    def check_row(self, row, menu):
        for (size_name, size), edition in [(s, e) for s in SIZES for e in (EDITIONS if menu else (None,))]:
            with self.subTest(size=size_name, edition=edition):
                self.make_disk(row, size, edition)
                # QEMU boots a copy: the menu writes sector 0 back.
                booted = self.image + ".booted"
                subprocess.run(["cp", "--sparse=always", self.image, booted], check=True)
                self.image, disk = booted, self.image
                try:
                    qemu = drawn_rows(self.qemu_screen(row, menu))
                finally:
                    self.image = disk
                    os.remove(booted)
                code, preview = self.preview(row)
                self.check_boot(row, menu, code, preview, qemu)


def add_rows(case, rows, menu):
    """One test method per row."""
    for row in rows:
        name = "test_" + re.sub(r"\W+", "_", row.name).strip("_").lower()
        setattr(case, name, lambda self, row=row: self.check_row(row, menu))


class MenuLoadersTest(FollowCase):
    """Through either edition of the menu into each loader image's loaders."""


class Sector0Test(FollowCase):
    """Another boot record in sector 0, as the disk holds it."""


add_rows(MenuLoadersTest, MENU_ROWS, menu=True)
add_rows(Sector0Test, SECTOR0_ROWS, menu=False)


if __name__ == "__main__":
    e2e.main(qemu_available(), e2e.QEMU_MISSING)
