#!/usr/bin/env python3
"""Draws the program icon (a golden funnel under a sparkle, on a dark teal tile) at every size the
desktop's icon theme asks for, and as SVG for the scalable folder.

Standard library only. Each size is drawn from the shapes themselves, tested per sub-pixel (4 x 4
samples per pixel) and written as RGBA PNG, so a large icon is as sharp as a small one rather than a
small one blown up; the SVG is the same shapes as paths.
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
# The sizes of the icon theme's folders that the package fills.
SIZES = (16, 32, 48, 64, 128, 256)
# The SVG's coordinates: the unit square drawn at this many user units.
SVG_UNITS = 256
# The tile: a rounded square in the dark edge colour, and inside it, this far in, the lighter one.
EDGE_INSET = 0.06
TILE_RADIUS = 0.18
INNER_RADIUS = 0.16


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
    if not in_rounded_square(x, y, TILE_RADIUS):
        return (0, 0, 0, 0)
    if in_polygon(x, y, SPARKLE):
        return WHITE
    if in_polygon(x, y, FUNNEL_RIM):
        return GOLD_DARK
    if in_polygon(x, y, FUNNEL):
        return GOLD
    inner = 1 - 2 * EDGE_INSET
    if not in_rounded_square((x - EDGE_INSET) / inner, (y - EDGE_INSET) / inner, INNER_RADIUS):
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


def svg_colour(c):
    return "#%02x%02x%02x" % c[:3]


def svg_polygon(pts, colour):
    points = " ".join("%.2f,%.2f" % (x * SVG_UNITS, y * SVG_UNITS) for x, y in pts)
    return '  <polygon points="%s" fill="%s"/>\n' % (points, svg_colour(colour))


def svg_rounded_square(inset, radius, colour):
    # colour_at scales the unit square into the inset one, so its corner radius scales with it.
    side = (1 - 2 * inset) * SVG_UNITS
    r = radius * (1 - 2 * inset) * SVG_UNITS
    at = inset * SVG_UNITS
    return '  <rect x="%.2f" y="%.2f" width="%.2f" height="%.2f" rx="%.2f" fill="%s"/>\n' % (
        at, at, side, side, r, svg_colour(colour))


def write_svg(path):
    # Painted back to front: colour_at tests the same shapes front to back.
    svg = '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (
        (SVG_UNITS,) * 4)
    svg += svg_rounded_square(0, TILE_RADIUS, TEAL_EDGE)
    svg += svg_rounded_square(EDGE_INSET, INNER_RADIUS, TEAL)
    svg += svg_polygon(FUNNEL, GOLD)
    svg += svg_polygon(FUNNEL_RIM, GOLD_DARK)
    svg += svg_polygon(SPARKLE, WHITE)
    svg += "</svg>\n"
    with open(path, "w") as f:
        f.write(svg)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "ui", "res")
    for size in SIZES:
        write_png(os.path.join(out, "icon-%d.png" % size), size, render(size))
    write_svg(os.path.join(out, "icon.svg"))


if __name__ == "__main__":
    main()
