#!/usr/bin/env python3
"""Draws the program's logo: a bold white Z on an amber rounded square, 1024 x 1024 RGBA.

Written with the standard library only (the PNG by hand through zlib), so that anyone can redraw it:
    scripts/draw-logo.py libs/vitrine/icons/logo.png
Edges are anti-aliased from signed distances: each shape is convex, its distance the largest of its
edges' distances, and a pixel's coverage is half a pixel either side of the edge.
"""
import math
import struct
import sys
import zlib

SIZE = 1024
TOP = (245, 179, 63)
BOTTOM = (217, 119, 6)
INK = (255, 255, 255)
SHADE = (150, 80, 0)


def rounded_square(x, y, inset, radius):
    # Distance to a square inset from the canvas, with rounded corners.
    half = SIZE / 2 - inset
    qx = abs(x - SIZE / 2) - (half - radius)
    qy = abs(y - SIZE / 2) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def convex(points):
    # Edge lines of a convex polygon given clockwise in screen coordinates (y down).
    lines = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        nx, ny = by - ay, ax - bx
        length = math.hypot(nx, ny)
        nx, ny = nx / length, ny / length
        lines.append((nx, ny, nx * ax + ny * ay))
    return lines


def distance(lines, x, y):
    return max(nx * x + ny * y - c for nx, ny, c in lines)


# The Z: two bars joined by a slanted stroke.
Z_SHAPES = [
    convex([(292, 262), (732, 262), (732, 372), (292, 372)]),
    convex([(292, 652), (732, 652), (732, 762), (292, 762)]),
    convex([(602, 340), (732, 372), (422, 684), (292, 652)]),
]


def coverage(d):
    return min(max(0.5 - d, 0.0), 1.0)


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def pixel(x, y):
    body = coverage(rounded_square(x, y, 40, 200))
    if body == 0.0:
        return (0, 0, 0, 0)
    t = y / SIZE
    colour = tuple(a + (b - a) * t for a, b in zip(TOP, BOTTOM))
    z_shadow = min(distance(s, x - 10, y - 18) for s in Z_SHAPES)
    colour = blend(colour, SHADE, 0.35 * coverage(z_shadow / 6))
    z = min(distance(s, x, y) for s in Z_SHAPES)
    colour = blend(colour, INK, coverage(z))
    return tuple(round(c) for c in colour) + (round(255 * body),)


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            row.extend(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    with open(sys.argv[1], "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
