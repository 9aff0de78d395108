#!/usr/bin/env python3
"""Draws the program's icon: a 32 x 32, 16-colour image of a white and violet
spiral on navy, and writes it as an indexed PNG. Standard library only.

    python3 app/icon/make_icon.py app/somnivex.png
"""
import math
import struct
import sys
import zlib

SIZE = 32
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 0, 64), (101, 91, 255), (255, 255, 255),
    (255, 0, 102), (170, 255, 19), (255, 255, 0), (192, 192, 192), (60, 50, 170),
    (128, 128, 255), (40, 30, 110), (255, 0, 0), (0, 255, 255), (128, 0, 128),
    (64, 64, 64),
]
NAVY, DEEP, VIOLET, WHITE, ROSE, DIM = 1, 2, 3, 4, 5, 9


def pixel(x, y):
    dx, dy = x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2
    r = math.hypot(dx, dy)
    if r > 15.5:
        return DEEP if r < 16.5 else 0
    if r < 2.2:
        return ROSE
    # An Archimedean spiral of two arms: the phase runs with the angle and the radius.
    phase = (r / 5.0 - math.atan2(dy, dx) / (2 * math.pi)) % 1.0
    if phase < 0.22:
        return WHITE
    if phase < 0.32:
        return VIOLET
    if phase < 0.55:
        return NAVY
    if phase < 0.72:
        return DIM
    return NAVY


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = b""
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(0, SIZE, 2):
            row.append(pixel(x, y) << 4 | pixel(x + 1, y))
        rows += bytes(row)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
    png += chunk(b"tRNS", bytes([0]))  # index 0 is transparent: the round icon's corners
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "somnivex.png")
