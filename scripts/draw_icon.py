#!/usr/bin/env python3
"""Draws the program icon (a golden funnel under a sparkle, on a dark teal tile) at 16 and 32 pixels.

Standard library only: shapes are tested per sub-pixel (4 x 4 samples per pixel) and written as RGBA PNG.
    scripts/draw_icon.py [OUT_DIR]      (default ui/res)
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4
TEAL = (22, 78, 99, 255)
TEAL_EDGE = (12, 48, 62, 255)
GOLD = (242, 182, 50, 255)
GOLD_DARK = (196, 128, 22, 255)
WHITE = (255, 255, 240, 255)


def in_rounded_square(x, y, r):
    # Unit coordinates 0..1; corner radius r.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


FUNNEL = [(0.16, 0.36), (0.84, 0.36), (0.58, 0.62), (0.58, 0.86), (0.42, 0.78), (0.42, 0.62)]
FUNNEL_RIM = [(0.16, 0.36), (0.84, 0.36), (0.78, 0.43), (0.22, 0.43)]


def sparkle(cx, cy, r):
    # A four-pointed star: long points along the axes, pinched between them.
    pts = []
    for k in range(8):
        a = math.pi / 4 * k - math.pi / 2
        rr = r if k % 2 == 0 else r * 0.28
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return pts


SPARKLE = sparkle(0.72, 0.2, 0.16)


def colour_at(x, y):
    if not in_rounded_square(x, y, 0.18):
        return (0, 0, 0, 0)
    if in_polygon(x, y, SPARKLE):
        return WHITE
    if in_polygon(x, y, FUNNEL_RIM):
        return GOLD_DARK
    if in_polygon(x, y, FUNNEL):
        return GOLD
    if not in_rounded_square((x - 0.06) / 0.88, (y - 0.06) / 0.88, 0.16):
        return TEAL_EDGE
    return TEAL


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3))
            else:
                row += bytes(3)
            row.append(round(alpha))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "ui", "res")
    for size in (16, 32):
        write_png(os.path.join(out, "icon-%d.png" % size), size, render(size))


if __name__ == "__main__":
    main()
