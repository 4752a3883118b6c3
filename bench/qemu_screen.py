# SPDX-License-Identifier: MIT
"""The benches' QEMU side: the time from starting QEMU with SeaBIOS on an
image to a screen, with one key pressed at the menu. The screen is read
from video memory through the monitor as fast as it answers (headless)."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from qemu_machine import Machine, qemu_available  # noqa: E402,F401  (qemu_available is for the benches)


def time_to_screen(image, menu, key, screen, bench, missing):
    """Seconds from the start of QEMU on IMAGE until SCREEN (a pattern) is
    on its screen; KEY is sent once MENU is. The bench (named BENCH) ends
    when the menu has not come within 20 s, or SCREEN within 40 (MISSING
    says what did not happen)."""
    start = time.monotonic()
    with Machine(image) as m:
        while not menu.search(m.text()):
            if time.monotonic() - start > 20:
                sys.exit("%s: no menu under QEMU:\n%s" % (bench, m.text()))
        m.sendkey(key)
        while not screen.search(m.text()):
            if time.monotonic() - start > 40:
                sys.exit("%s: %s under QEMU:\n%s" % (bench, missing, m.text()))
        seconds = time.monotonic() - start
    return seconds
