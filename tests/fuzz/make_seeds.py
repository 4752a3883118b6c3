#!/usr/bin/env python3
"""Writes the seed corpora of installer_fuzz and boot_fuzz
(corpus/installer_fuzz/, corpus/boot_fuzz/).

installer_fuzz seed: a 2-byte failure mask, clock year and month bytes,
sector 0, then the arguments separated by NUL bytes (see installer_fuzz.cpp).

boot_fuzz seed: the configuration area (164 bytes), the run's settings
(11 bytes), then keys as scan code and delay pairs (see boot_fuzz.cpp).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "installer_fuzz")
BOOT_OUT = os.path.join(HERE, "corpus", "boot_fuzz")


def installed_sector(default_slot=b" ", order=(0x03BC, 0x03C4, 0x03CC, 0x03D4)):
    s = bytearray(512)
    config = bytearray(default_slot + b" \x1f\r\n\x00" + b"  0. \x00" + b"K2" + b"\xff\x01\x00\x00")
    config += struct.pack("<5H", *order, 0)
    for types in (0x06, 0x83, 0x00, 0x05):
        config += b"\r\n" + bytes(11) + bytes([0x00, 0x80, types])
    s[0x15C:0x15C + len(config)] = config
    s[0x1BE + 4] = 0x06
    s[0x1BE + 16 + 4] = 0x83
    s[0x1BE + 48 + 4] = 0x05
    s[0x1BE + 12:0x1BE + 16] = struct.pack("<I", 204800)
    s[0x1FE:0x200] = b"\x55\xaa"
    return bytes(s)


def foreign_sector(types=(0x06, 0x83, 0x82, 0x00), active=1):
    s = bytearray(512)
    s[0x1B8:0x1BC] = b"\x12\x34\x56\x78"
    for i, t in enumerate(types):
        e = 0x1BE + 16 * i
        s[e] = 0x80 if i == active else 0
        s[e + 4] = t
        s[e + 12:e + 16] = struct.pack("<I", 2048 * (i + 1))
    s[0x1FE:0x200] = b"\x55\xaa"
    return bytes(s)


def seed(name, sector, args, failures=0, year=126, month=2):
    data = struct.pack("<HBB", failures, year, month) + sector
    if args:
        data += b"\x00".join(a.encode("latin-1") for a in args)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    zeros = bytes(512)
    ff = b"\xff" * 512
    k2_garbage = bytearray(b"\xff" * 512)
    k2_garbage[0x168:0x16A] = b"K2"
    seed("report-zeros", zeros, [])
    seed("report-installed", installed_sector(b"2", (0x83C4, 0x83BC, 0x03CC, 0x03D4)), [])
    seed("report-k2-garbage", bytes(k2_garbage), [])
    seed("edit-foreign", foreign_sector(), ["/1:DOS", "/2:Linux", "/1-2", "/t:5", "/d:2"])
    seed("edit-installed", installed_sector(), ["-o:21", "d:2", "/y:2005", "/4:" + "X" * 14])
    seed("edit-hide", installed_sector(), ["/1-1", "/2-34", "/3-x", "/o:11"])
    seed("edit-y2k-clock", ff, ["/y", "/Y-", "/yx"], year=99, month=11)
    seed("edit-y2k-no-clock", zeros, ["/y:2099", "/y:65536"], year=0)
    seed("edit-timeout", foreign_sector(), ["/t:3599.6", "/t:-1", "/t: 1e3", "/t:abc"])
    seed("fp-stop", foreign_sector(), ["/1:A", "/t:1e300"])
    seed("fp-stop-range", foreign_sector(), ["/t:5.1e17"])
    seed("help", zeros, ["/?"])
    seed("help-h", zeros, ["-H"], failures=0xFFFF)
    seed("help-not-only", zeros, ["//?"])
    seed("help-twice", installed_sector(b"1"), ["/h", "/h"])
    seed("unknown", foreign_sector(), ["/1:A", "/x", "/2:B"])
    seed("unknown-second-prefix", foreign_sector(), ["//1:A", "//1:A"])
    seed("unknown-empty", zeros, ["/1:A", ""])
    seed("unknown-high-byte", zeros, ["\xe9"])
    seed("ignored-forms", installed_sector(), ["/1", "/1x", "/d:9", "/t", "/o"])
    seed("read-fails", zeros, ["/1:A"], failures=0b10101)
    seed("read-third-attempt", zeros, ["/1:A"], failures=0b00101)
    seed("reset-fails", zeros, [], failures=0b00011)
    seed("write-fails", foreign_sector(), ["/1:A"], failures=0b101010)
    seed("write-reset-fails", foreign_sector(), ["/1:A"], failures=0b0110)
    seed("write-third-attempt", foreign_sector(), ["/1:A"], failures=0b001010)


# --- boot_fuzz ------------------------------------------------------------------

CONFIG = 0x15C


def order_word(p, shown=True):
    return ((0x778 + 16 * (p - 1)) >> 1) | (0x8000 if shown else 0)


def chs(p):
    """Where partition p's boot sector lies: cylinder 100 p, head p + 2, sector p."""
    cyl = 100 * p
    return p + 2, ((cyl & 0xFF) << 8) | ((cyl >> 2) & 0xC0) | p


def boot_config(default_slot=b" ", timeout=0, order=None, names=("DOS", "NT", "Win98", "Linux"),
                types=(0x06, 0x07, 0x0B, 0x83), saved=None, hide=(0, 0, 0, 0), y2k=(0xFF, 0x01),
                active=None):
    """A configuration area as the installer writes it, four partitions."""
    if order is None:
        order = [order_word(p) for p in range(1, 5)]
    saved = types if saved is None else saved
    c = bytearray(default_slot + b" \x1f\r\n\x00" + b"  0. \x00" + b"K2" + bytes(y2k))
    c += struct.pack("<H", timeout)
    c += struct.pack("<5H", *(list(order) + [0] * 5)[:5])
    for i in range(4):
        name = names[i].encode("latin-1") + b"\r\n"
        c += name + bytes(13 - len(name)) + bytes([hide[i], 0x80, saved[i]])
    c += b"\x12\x34\x56\x78\x00\x00"
    for i in range(4):
        head, cs = chs(i + 1)
        e = bytearray(16)
        e[0] = 0x80 if active == i + 1 else 0
        e[1] = head
        e[2:4] = struct.pack("<H", cs)
        e[4] = types[i]
        e[12:16] = struct.pack("<I", 2048 * (i + 1))
        c += e
    c += b"\x55\xaa"
    assert len(c) == 164
    return bytes(c)


def template_config():
    c = bytearray(b" \x1f\r\n\x00" + b"  0. \x00" + b"K2\xff\x01" + bytes(2))
    c = bytearray(b" ") + c
    c += struct.pack("<5H", *[order_word(p, False) for p in range(1, 5)], 0)
    c += (b"\r\n" + bytes(11) + b"\x00\x80\x00") * 4
    c += bytes(6 + 64) + b"\x55\xaa"
    assert len(c) == 164
    return bytes(c)


def boot_seed(name, config, keys=(), flags=0, read_failures=0, clock_failures=0,
              clock=(0x20, 0x05, 0x06, 0x15), tick=0x1000):
    """keys: (scan code, ticks after the previous key) pairs."""
    data = config + bytes([flags, read_failures, clock_failures]) + bytes(clock)
    data += struct.pack("<I", tick)
    for scan, delay in keys:
        data += bytes([scan, delay])
    with open(os.path.join(BOOT_OUT, name), "wb") as f:
        f.write(data)


ENTER, ESC, F1, F2, F3, F4, A, F5 = 0x1C, 0x01, 0x3B, 0x3C, 0x3D, 0x3E, 0x1E, 0x3F
ONE, TWO, THREE, FOUR = 0x02, 0x03, 0x04, 0x05
KP1, KP4 = 0x4F, 0x4B
BEFORE_MIDNIGHT = 0x80000000


def boot_seeds():
    os.makedirs(BOOT_OUT, exist_ok=True)
    boot_seed("template-enter", template_config(), [(ENTER, 0)])
    boot_seed("empty", b"")
    boot_seed("all-ff", b"\xff" * 175 + bytes([ENTER, 0]))
    boot_seed("choose-third", boot_config(), [(THREE, 3)])
    boot_seed("choose-function-key", boot_config(), [(F1, 0)], flags=0x30)
    boot_seed("choose-keypad", boot_config(active=2), [(KP4, 0)])
    boot_seed("default-by-timeout", boot_config(b"2", timeout=18))
    boot_seed("default-by-enter", boot_config(b"4"), [(A, 1), (F5, 1), (ENTER, 2)])
    boot_seed("no-default-escape", boot_config(), [(ESC, 0), (TWO, 0)])
    boot_seed("timeout-at-midnight", boot_config(b"1", timeout=40), tick=BEFORE_MIDNIGHT | 10)
    boot_seed("timeout-wraps-16-bits", boot_config(b"3", timeout=0x200), tick=0x1FF80)
    boot_seed("timeout-long", boot_config(b"3", timeout=0xFFFF), flags=0x08)
    boot_seed("key-during-timeout", boot_config(b"1", timeout=100), [(F2, 5)])
    boot_seed("unshown-refused", boot_config(order=[order_word(1, False), order_word(2)]),
              [(ONE, 0), (TWO, 0)])
    boot_seed("hidden-types", boot_config(types=(0x16, 0x10, 0x1B, 0x83), saved=(0x06, 0x07, 0x0B, 0x83),
                                          hide=(0x0E, 0, 0, 0x0F)), [(ONE, 0)])
    boot_seed("type-mismatch", boot_config(types=(0x06, 0x07, 0x0C, 0x83), saved=(0x06, 0x07, 0x0B, 0x83)),
              [(THREE, 0), (FOUR, 0)])
    boot_seed("order-repeats", boot_config(order=[order_word(2), order_word(2), 0x8000, order_word(1)]),
              [(FOUR, 0), (ONE, 0)])
    boot_seed("choose-past-the-end", boot_config(order=[order_word(1), 0, order_word(3), 0]), [(THREE, 0)])
    boot_seed("order-short", boot_config(order=[order_word(4), 0]), [(TWO, 0), (KP1, 0)])
    boot_seed("y2k-rollover", boot_config(y2k=(0x09, 0x12)), [(ONE, 0)], clock=(0x19, 0x99, 0x01, 0x02))
    boot_seed("y2k-clock-fails", boot_config(y2k=(0x05, 0x06)), [(TWO, 0)], clock_failures=2)
    boot_seed("y2k-clock-last-attempt", boot_config(y2k=(0x05, 0x06)), [(TWO, 0)], clock_failures=0xFD)
    boot_seed("y2k-clock-all-attempts-fail", boot_config(y2k=(0x05, 0x06)), [(TWO, 0)], clock_failures=0xFE)
    boot_seed("y2k-clock-dead", boot_config(y2k=(0x05, 0x06)), [(TWO, 0)], clock_failures=0xFF)
    boot_seed("read-fails", boot_config(), [(ONE, 0)], read_failures=5)
    boot_seed("read-fails-then-works", boot_config(), [(ONE, 0)], read_failures=4)
    boot_seed("reset-fails", boot_config(), [(ONE, 0)], read_failures=1, flags=0x01)
    boot_seed("write-fails", boot_config(active=3), [(ONE, 0)], flags=0x02)
    boot_seed("no-signature", boot_config(), [(TWO, 0)], flags=0x04)
    c = bytearray(boot_config())
    for off in range(1, 12):
        c[off] |= 1  # header and item texts without their NULs
    for i in range(4):
        c[0x1C + 16 * i:0x1C + 16 * i + 13] = b"\xdb" * 13
    boot_seed("texts-without-nul", bytes(c), [(ONE, 0)], flags=0x70)
    c = bytearray(boot_config())
    c[0x62 + 1:0x62 + 4] = b"\x00\x01\x00"  # partition 1 at cylinder 0, head 0, sector 1
    boot_seed("chain-sector-0", bytes(c), [(ONE, 0)])
    # Words the installer never writes (raw mode only; the default mode
    # maps them onto valid ones).
    boot_seed("order-foreign-words", boot_config(order=[0x83BD, 0x0001, 0xFFFF, 0x7FFF, 0x1234]),
              [(ONE, 0), (TWO, 0), (THREE, 0), (FOUR, 0)])


if __name__ == "__main__":
    main()
    boot_seeds()
