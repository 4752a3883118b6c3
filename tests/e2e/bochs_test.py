# SPDX-License-Identifier: MIT
"""The end-to-end groups of e2e_test.py and the loaders of loaders_test.py
again, under Bochs's own BIOS.

Run one group:  python3 bochs_test.py MenuTest
The same environment as e2e_test.py and loaders_test.py. Exits with 77 (skipped) when bochs-bin,
its BIOS images, tmux or socat are missing. How Bochs and its terminal
display differ from SeaBIOS under QEMU is in bochs_machine.py; the cases
below differ only where that shows on the screen.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_test as e2e  # noqa: E402
import loaders_test as loaders  # noqa: E402
from bochs_machine import Machine, bochs_available  # noqa: E402


class OnBochs:
    """Boots the case's image in Bochs instead of QEMU."""

    # The term display draws 0x00-0x1F as blanks.
    GLYPH_1F = " "
    # The preview is held against SeaBIOS; Bochs's BIOS has a screen and a
    # geometry of its own.
    PREVIEWED = False

    def boot(self, **kw):
        return Machine(self.image, **kw)


class HarnessTest(OnBochs, e2e.HarnessTest):
    # A picture of the screen is QEMU's (screendump); Bochs's is the pane.
    test_screendump_draws_the_text_screen = None


class MenuTest(OnBochs, e2e.MenuTest):
    pass


class KeysTest(OnBochs, e2e.KeysTest):
    pass


class TimeoutTest(OnBochs, e2e.TimeoutTest):
    pass


class HidingTest(OnBochs, e2e.HidingTest):
    pass


class Y2KTest(OnBochs, e2e.Y2KTest):
    pass


class FailureTest(OnBochs, e2e.FailureTest):
    pass


class LbaEditionTest(OnBochs, e2e.LbaEditionTest):
    pass


class SyslinuxTest(OnBochs, loaders.SyslinuxTest):
    pass


class GrubTest(OnBochs, loaders.GrubTest):
    pass


class TwoLoadersTest(OnBochs, loaders.TwoLoadersTest):
    pass


if __name__ == "__main__":
    e2e.main(bochs_available(),
             "bochs-bin, its BIOS, tmux or socat not found; scripts/setup installs them")
