#!/usr/bin/env python3
"""Draws the program's icon: a white and violet spiral on navy. Standard library only.

    python3 app/icon/make_icon.py app/somnivex.png          the 32 x 32, 16-colour window icon
    python3 app/icon/make_icon.py --size N FILE.png         N x N, true colour, smoothed edges
    python3 app/icon/make_icon.py --svg FILE.svg            the scalable icon
    python3 app/icon/make_icon.py --theme DIR               the theme's sizes and the SVG in DIR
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


def colour_at(u, v):
    """RGBA at a point of the 32-unit drawing; index 0 is transparent."""
    index = pixel(u - 0.5, v - 0.5)
    return (0, 0, 0, 0) if index == 0 else PALETTE[index] + (255,)


def write_rgba(size, path, samples=4):
    """The icon at `size` pixels, each pixel the mean of samples x samples points."""
    rows = b""
    scale = SIZE / size
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = colour_at((x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha:
                row += bytes([round(acc[0] / alpha), round(acc[1] / alpha), round(acc[2] / alpha)])
            else:
                row += bytes([0, 0, 0])
            row.append(round(alpha / (samples * samples)))
        rows += bytes(row)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def hex_colour(index):
    return "#%02x%02x%02x" % PALETTE[index]


def write_svg(path):
    """The same drawing as shapes: each band of the spiral is the area between two
    Archimedean spirals r = 5 (t + phase), clipped to the disc."""
    c = SIZE / 2
    bands = [(0.0, 0.22, WHITE), (0.22, 0.32, VIOLET), (0.55, 0.72, DIM)]
    shapes = []
    for start, end, index in bands:
        def curve(phase):
            points = []
            t = -phase
            while t <= 3.5:
                r = 5.0 * (t + phase)
                a = 2 * math.pi * t
                points.append("%.3f,%.3f" % (c + r * math.cos(a), c + r * math.sin(a)))
                t += 1 / 96
            return points
        outline = curve(start) + list(reversed(curve(end)))
        shapes.append('    <polygon fill="%s" points="%s"/>' % (hex_colour(index), " ".join(outline)))
    svg = "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
        '  <defs><clipPath id="disc"><circle cx="16" cy="16" r="15.5"/></clipPath></defs>',
        '  <circle cx="16" cy="16" r="16" fill="%s"/>' % hex_colour(DEEP),
        '  <circle cx="16" cy="16" r="15.5" fill="%s"/>' % hex_colour(NAVY),
        '  <g clip-path="url(#disc)">',
        *shapes,
        '  </g>',
        '  <circle cx="16" cy="16" r="2.2" fill="%s"/>' % hex_colour(ROSE),
        '</svg>',
        '',
    ])
    with open(path, "w") as f:
        f.write(svg)


THEME_SIZES = [16, 22, 24, 48, 64, 128, 256]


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
    args = sys.argv[1:]
    if args[:1] == ["--size"]:
        write_rgba(int(args[1]), args[2])
    elif args[:1] == ["--svg"]:
        write_svg(args[1])
    elif args[:1] == ["--theme"]:
        for n in THEME_SIZES:
            write_rgba(n, "%s/somnivex-%d.png" % (args[1], n))
        write_svg("%s/somnivex.svg" % args[1])
    else:
        main(args[0] if args else "somnivex.png")
