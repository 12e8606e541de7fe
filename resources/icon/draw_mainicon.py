#!/usr/bin/env python3
"""Draws the program's icon MAINICON: a yellow key beside a white sheet that bears a globe.

Writes MAINICON-32.png and MAINICON-16.png (4-bit indexed PNGs in the 16 colours of the classic
VGA palette; magenta is the transparent colour). Run it again after changing the drawing; the
pictures are committed, so building needs no Python.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, GREEN, OLIVE, NAVY, TEAL, SILVER, GRAY = 0, 2, 3, 4, 6, 7, 8
LIME, YELLOW, BLUE, CLEAR, AQUA, WHITE = 10, 11, 12, 13, 14, 15


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.size):
            for x in range(self.size):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def ring(self, cx, cy, r, c):
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r - 1 < d <= r:
                    self.put(x, y, c)


def sheet(cv, x0, y0, x1, y1, fold):
    """A white page with a black outline and its top right corner folded over."""
    cv.rect(x0, y0, x1, y1, WHITE)
    for y in range(y0, y1 + 1):
        cv.put(x0, y, BLACK)
        cv.put(x1, y, BLACK)
    for x in range(x0, x1 + 1):
        cv.put(x, y1, BLACK)
        cv.put(x, y0, BLACK)
    for i in range(fold + 1):  # cut the corner, draw the fold
        for j in range(fold - i):
            cv.put(x1 - j, y0 + i, CLEAR)
        cv.put(x1 - fold + i, y0 + i, BLACK)
        for j in range(i):
            cv.put(x1 - fold + j, y0 + i, SILVER)
    for i in range(fold + 1):
        cv.put(x1 - fold, y0 + i, BLACK)
        cv.put(x1 - fold + i, y0 + fold, BLACK)


def globe(cv, cx, cy, r, detail):
    """A blue sphere with green land, a navy rim and pale meridians."""
    cv.disc(cx, cy, r, BLUE)
    land = [(-0.45, -0.35, 0.38), (0.35, 0.25, 0.42), (-0.2, 0.55, 0.22)]
    for lx, ly, lr in land:
        for y in range(cv.size):
            for x in range(cv.size):
                inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r
                if inside and math.hypot(x + 0.5 - cx - lx * r, y + 0.5 - cy - ly * r) <= lr * r:
                    cv.put(x, y, GREEN if (x + y) % 3 else LIME)
    if detail:
        for y in range(cv.size):
            for x in range(cv.size):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                if dx * dx + dy * dy > (r - 1) ** 2:
                    continue
                on_equator = abs(dy) < 0.5
                on_meridian = abs(dx) < 0.5 or abs(abs(dx) - r * 0.55 * math.sqrt(max(0, 1 - (dy / r) ** 2))) < 0.5
                if on_equator or on_meridian:
                    cv.put(x, y, AQUA)
    cv.ring(cx, cy, r, NAVY)


def key(cv, cx, cy, r, shaft_end, width, teeth):
    """A yellow key standing upright: the bow on top, the bit at the foot."""
    cv.disc(cx, cy, r, YELLOW)
    cv.ring(cx, cy, r, OLIVE)
    cv.disc(cx, cy, max(1.0, r * 0.4), CLEAR)
    x0 = int(cx - width / 2)
    x1 = x0 + width - 1
    top = int(cy + r) - 1
    cv.rect(x0, top, x1, shaft_end, YELLOW)
    for y in range(top, shaft_end + 1):
        cv.put(x0 - 1, y, OLIVE)
        cv.put(x1 + 1, y, OLIVE)
    cv.put(x0 - 1, shaft_end + 1, OLIVE)
    cv.rect(x0, shaft_end + 1, x1 + 1, shaft_end + 1, OLIVE)
    for ty, tlen in teeth:
        cv.rect(x1 + 1, ty, x1 + tlen, ty + 1, YELLOW)
        cv.rect(x1 + 1, ty + 2, x1 + tlen, ty + 2, OLIVE)
        cv.put(x1 + tlen + 1, ty, OLIVE)
        cv.put(x1 + tlen + 1, ty + 1, OLIVE)


def draw(size):
    cv = Canvas(size)
    if size == 32:
        sheet(cv, 1, 1, 20, 30, 5)
        globe(cv, 10.5, 17.0, 7.0, True)
        key(cv, 26.0, 6.5, 4.5, 28, 3, [(20, 3), (24, 2)])
    else:
        sheet(cv, 0, 0, 10, 15, 3)
        globe(cv, 5.5, 9.0, 4.0, False)
        key(cv, 13.0, 3.0, 2.6, 13, 1, [(10, 2)])
    return cv


def png(cv):
    rows = b""
    for row in cv.px:
        packed = bytes((row[i] << 4) | row[i + 1] for i in range(0, len(row), 2))
        rows += b"\0" + packed

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", cv.size, cv.size, 4, 3, 0, 0, 0)
    alpha = bytes(0 if i == CLEAR else 255 for i in range(len(PALETTE)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE)) + chunk(b"tRNS", alpha)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for size in (32, 16):
        (out / f"MAINICON-{size}.png").write_bytes(png(draw(size)))


if __name__ == "__main__":
    main()
