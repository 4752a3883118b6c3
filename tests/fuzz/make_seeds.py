#!/usr/bin/env python3
"""Writes the seed corpus of installer_fuzz (corpus/installer_fuzz/).

Each seed: a 2-byte failure mask, clock year and month bytes, sector 0,
then the arguments separated by NUL bytes (see installer_fuzz.cpp).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "installer_fuzz")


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


if __name__ == "__main__":
    main()
