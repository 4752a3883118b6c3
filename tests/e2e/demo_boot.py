# SPDX-License-Identifier: MIT
"""Boots a disk image under QEMU and SeaBIOS and shows the screen as text.

  demo_boot.py IMAGE [--key KEY] [--wait REGEX] [--rtc DATE] [--pictures DIR]
  demo_boot.py IMAGE --interactive

Waits until the boot menu is on the screen, prints the screen in a frame,
then, with --key, presses that key (a QEMU sendkey name: 1-4, f1-f4,
kp_1-kp_4, ret, esc, spc, 0, kp_0) and prints the screen once more when the
chosen partition has started (or when --wait matches). With --pictures,
both screens are also saved as PNG files in DIR, boot-menu.png and
boot-menu-after-KEY.png (QEMU's screendump, converted by netpbm's
pnmtopng). Exits 1 when the menu or the partition does not show up in time. --interactive opens the
same machine in QEMU's curses display instead, for a person at the keyboard.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk_image  # noqa: E402
from qemu_machine import KEY_NAMES, Machine, MachineError, machine_arguments  # noqa: E402

MENU = r"^. \u25bc\n(  \d\. .*\n?)*"


def framed(text, title):
    lines = text.split("\n")
    top = "┌─ " + title + " " + "─" * (80 - len(title) - 3) + "┐"
    body = ["│" + line.ljust(80) + "│" for line in lines]
    return "\n".join([top] + body + ["└" + "─" * 80 + "┘"])


def save_picture(machine, directory, name):
    """The screen as directory/name.png."""
    ppm = os.path.join(directory, name + ".ppm")
    png = os.path.join(directory, name + ".png")
    machine.screendump(ppm)
    try:
        with open(png, "wb") as out:
            subprocess.run(["pnmtopng", "-compression", "9", ppm], stdout=out,
                           stderr=subprocess.PIPE, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise MachineError("pnmtopng failed: %s" % error)
    finally:
        os.remove(ppm)
    return png


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--key", choices=sorted(KEY_NAMES))
    parser.add_argument("--wait", default=r"^guest: |This is not a bootable disk|^(Rd|!x)$",
                        help="what shows that the partition started")
    parser.add_argument("--rtc", default="utc", help="QEMU -rtc base: utc, localtime or a date")
    parser.add_argument("--pictures", metavar="DIR", help="save the screens as PNG files in DIR")
    parser.add_argument("--interactive", action="store_true")
    args = parser.parse_args()

    if args.interactive:
        command = machine_arguments(os.path.abspath(args.image), args.rtc)
        command += ["-display", "curses"]
        print("In QEMU: Esc then 2 (or Alt-2) opens its monitor; type quit there to leave.")
        os.execvp(command[0], command)

    try:
        with Machine(args.image, rtc=args.rtc) as m:
            m.wait_for(MENU + r"\Z")
            # The menu is complete once the screen stops growing.
            text = m.text()
            while True:
                again = m.hold(0.2)
                if again == text:
                    break
                text = again
            print(framed(text, "the boot menu"))
            if args.pictures:
                print(save_picture(m, args.pictures, "boot-menu"))
            if args.key:
                m.sendkey(args.key)
                m.wait_for(args.wait)
                m.hold(0.3)
                print()
                print("Pressed %s:" % args.key)
                print(framed(m.text(), "after the key"))
                if args.pictures:
                    print(save_picture(m, args.pictures, "boot-menu-after-" + args.key))
    except MachineError as error:
        print("demo: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
