#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

The picture: a rounded teal tile crossed by a sticking plaster, the patch.
It is drawn from shapes at each size, so every image is sharp, and written
in the six forms that Explorer and the console window pick from: 48, 32 and
16 pixels square, each in 24-bit colour and in 8-bit colour with a palette.

Usage: make_icon.py OUTPUT.ico
"""

import math
import struct
import sys

SIZES = (48, 32, 16)
SUPERSAMPLE = 4


def rounded_box(x, y, half, radius):
    """Signed distance from (x, y) to a rounded square centred on 0."""
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def rotate(x, y, degrees):
    a = math.radians(degrees)
    return x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)


def shade(x, y):
    """Colour and coverage at a point of the unit picture, (-1..1)^2."""
    tile = rounded_box(x, y, 0.94, 0.28)
    if tile > 0:
        return None
    # Tile: teal, lighter towards the top left, with a thin dark rim.
    t = (x + y + 2) / 4
    colour = (int(30 + 40 * (1 - t)), int(120 + 60 * (1 - t)), int(140 + 50 * (1 - t)))
    if tile > -0.07:
        colour = (18, 70, 84)
    # The plaster runs from bottom left to top right.
    px, py = rotate(x, y, 45)
    strip = rounded_box(px / 1.0, py * 3.2, 0.78, 0.3)
    if strip <= 0:
        colour = (244, 214, 170)
        if strip > -0.12:
            colour = (196, 150, 104)
        # The pad in the middle, with its breathing holes.
        if abs(px) < 0.28 and abs(py) < 0.2:
            colour = (250, 240, 226)
            for hx in (-0.14, 0.0, 0.14):
                for hy in (-0.08, 0.08):
                    if math.hypot(px - hx, py - hy) < 0.035:
                        colour = (196, 150, 104)
    return colour


def render(size):
    """Rows of (r, g, b, opaque) pixels, top row first."""
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sj in range(SUPERSAMPLE):
                for si in range(SUPERSAMPLE):
                    x = ((i + (si + 0.5) / SUPERSAMPLE) / size) * 2 - 1
                    y = ((j + (sj + 0.5) / SUPERSAMPLE) / size) * 2 - 1
                    c = shade(x, y)
                    if c is not None:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits * 2 < SUPERSAMPLE * SUPERSAMPLE:
                row.append((0, 0, 0, False))
            else:
                row.append((acc[0] // hits, acc[1] // hits, acc[2] // hits, True))
        rows.append(row)
    return rows


def build_palette(rows):
    """Up to 256 colours: the most frequent ones, rounded to 5 bits."""
    counts = {}
    for row in rows:
        for r, g, b, opaque in row:
            if opaque:
                key = (r & 0xF8, g & 0xF8, b & 0xF8)
                counts[key] = counts.get(key, 0) + 1
    ranked = sorted(counts, key=lambda c: (-counts[c], c))
    palette = [(0, 0, 0)] + ranked[:255]
    return palette + [(0, 0, 0)] * (256 - len(palette))


def nearest(palette, colour):
    r, g, b = colour
    best = min(range(1, 256), key=lambda k: (palette[k][0] - r) ** 2 +
               (palette[k][1] - g) ** 2 + (palette[k][2] - b) ** 2)
    return best


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def and_mask(rows):
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for i, (_, _, _, opaque) in enumerate(row):
            if not opaque:
                bits[i // 8] |= 0x80 >> (i % 8)
        out += padded(bytes(bits))
    return out


def dib(rows, bits):
    """A DIB as icons store it: header, palette, colour rows, mask rows."""
    size = len(rows)
    if bits == 24:
        palette_bytes = b""
        pixels = b""
        for row in reversed(rows):
            line = b""
            for r, g, b, opaque in row:
                line += bytes((b, g, r)) if opaque else b"\0\0\0"
            pixels += padded(line)
    else:
        palette = build_palette(rows)
        palette_bytes = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        cache = {}
        pixels = b""
        for row in reversed(rows):
            line = bytearray()
            for r, g, b, opaque in row:
                if not opaque:
                    line.append(0)
                    continue
                if (r, g, b) not in cache:
                    cache[(r, g, b)] = nearest(palette, (r, g, b))
                line.append(cache[(r, g, b)])
            pixels += padded(bytes(line))
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + palette_bytes + pixels + mask


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        for bits in (24, 8):
            images.append((size, bits, dib(rows, bits)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
