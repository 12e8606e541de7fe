#!/usr/bin/env python3
"""Draws the program's icon MAINICON: a yellow key beside a white sheet that bears a globe.

Writes MAINICON-32.png and MAINICON-16.png (4-bit indexed PNGs in the 16 colours of the classic
VGA palette; magenta is the transparent colour) and MAINICON.ico (the same two pictures as the
Windows program's icon), drawn pixel by pixel for their small sizes, and
the larger renditions for the desktop: pellivor-48.png and pellivor-128.png (RGBA, smoothed) and
pellivor.svg, all three from one set of shapes (SHAPES below) laid out on the 32-pixel picture's
grid, in the same colours. Run it again after changing the drawing; the pictures are committed,
so building needs no Python.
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


# ---- the larger renditions: one set of shapes, on the 32-pixel grid ----

def rgb(index):
    return PALETTE[index]


def sheet_outline():
    return [(1, 1), (16, 1), (21, 6), (21, 31), (1, 31)]


GLOBE = (10.5, 17.0, 7.0)
BOW = (26.0, 6.5, 4.5)
LAND = [(-0.45, -0.35, 0.38), (0.35, 0.25, 0.42), (-0.2, 0.55, 0.22)]

# Each shape: (kind, geometry, fill colour or None, stroke colour or None, stroke width).
SHAPES = [
    ("polygon", sheet_outline(), WHITE, BLACK, 1.0),
    ("polygon", [(16, 1), (16, 6), (21, 6)], SILVER, BLACK, 1.0),
    ("circle", GLOBE, BLUE, None, 0),
    ("land", LAND, GREEN, None, 0),
    ("meridians", GLOBE, None, AQUA, 0.8),
    ("circle", GLOBE, None, NAVY, 1.0),
    ("rect", (24.5, 9.5, 27.5, 29.0), YELLOW, OLIVE, 1.0),
    ("rect", (27.5, 20.0, 30.5, 22.0), YELLOW, OLIVE, 1.0),
    ("rect", (27.5, 24.0, 29.5, 26.0), YELLOW, OLIVE, 1.0),
    ("circle", BOW, YELLOW, OLIVE, 1.0),
    ("hole", (BOW[0], BOW[1], BOW[2] * 0.4), None, OLIVE, 1.0),
]


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_polygon(px, py, points):
    inside = False
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


def rect_points(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def colour_at(x, y):
    """The colour (r, g, b, a) of the drawing at a point of the 32-pixel grid."""
    colour = None
    for kind, geometry, fill, stroke, width in SHAPES:
        if kind in ("polygon", "rect"):
            points = geometry if kind == "polygon" else rect_points(*geometry)
            if fill is not None and inside_polygon(x, y, points):
                colour = rgb(fill) + (255,)
            if stroke is not None and min(segment_distance(x, y, *a, *b) for a, b in
                                          zip(points, points[1:] + points[:1])) <= width / 2:
                colour = rgb(stroke) + (255,)
        elif kind in ("circle", "hole"):
            cx, cy, r = geometry
            d = math.hypot(x - cx, y - cy)
            if kind == "hole" and d <= r:
                colour = None
            elif fill is not None and d <= r:
                colour = rgb(fill) + (255,)
            if stroke is not None and abs(d - r) <= width / 2:
                colour = rgb(stroke) + (255,)
        elif kind == "land":
            cx, cy, r = GLOBE
            if math.hypot(x - cx, y - cy) <= r and any(
                    math.hypot(x - cx - lx * r, y - cy - ly * r) <= lr * r for lx, ly, lr in geometry):
                colour = rgb(fill) + (255,)
        elif kind == "meridians":
            cx, cy, r = geometry
            dx, dy = x - cx, y - cy
            if math.hypot(dx, dy) > r - 0.5:
                continue
            a = 0.55 * r
            on_ellipse = abs(math.hypot(dx / a, dy / r) - 1) * a <= width / 2
            if abs(dy) <= width / 2 or abs(dx) <= width / 2 or on_ellipse:
                colour = rgb(stroke) + (255,)
    return colour


def render(size, samples=4):
    """The shapes at `size` pixels, each pixel the average of samples x samples points."""
    scale = 32.0 / size
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale,
                                  (py + (sy + 0.5) / samples) * scale)
                    if c:
                        for i in range(3):
                            total[i] += c[i] * c[3]
                        total[3] += c[3]
            n = samples * samples
            alpha = total[3] / n
            row.append((0, 0, 0, 0) if alpha == 0 else
                       tuple(round(total[i] / total[3]) for i in range(3)) + (round(alpha),))
        pixels.append(row)
    return pixels


def rgba_png(pixels):
    size = len(pixels)
    rows = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def svg():
    def colour(index):
        return "#%02x%02x%02x" % rgb(index)

    def paint(fill, stroke, width):
        return 'fill="%s" stroke="%s" stroke-width="%g"' % (
            colour(fill) if fill is not None else "none",
            colour(stroke) if stroke is not None else "none", width)

    cx, cy, r = GLOBE
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
             "<title>Pellivor: a key beside a sheet that bears a globe</title>",
             '<defs><clipPath id="globe"><circle cx="%g" cy="%g" r="%g"/></clipPath>'
             '<mask id="bow"><rect width="32" height="32" fill="white"/>'
             '<circle cx="%g" cy="%g" r="%g" fill="black"/></mask></defs>'
             % (cx, cy, r, BOW[0], BOW[1], BOW[2] * 0.4)]
    for kind, geometry, fill, stroke, width in SHAPES:
        if kind in ("polygon", "rect"):
            points = geometry if kind == "polygon" else rect_points(*geometry)
            parts.append('<polygon points="%s" %s stroke-linejoin="round"/>' % (
                " ".join("%g,%g" % p for p in points), paint(fill, stroke, width)))
        elif kind == "circle":
            masked = ' mask="url(#bow)"' if geometry == BOW else ""
            parts.append('<circle cx="%g" cy="%g" r="%g" %s%s/>' % (geometry + (paint(fill, stroke, width), masked)))
        elif kind == "hole":
            parts.append('<circle cx="%g" cy="%g" r="%g" %s/>' % (geometry + (paint(None, stroke, width),)))
        elif kind == "land":
            parts.append('<g clip-path="url(#globe)" fill="%s">' % colour(fill))
            for lx, ly, lr in geometry:
                parts.append('<circle cx="%g" cy="%g" r="%g"/>' % (cx + lx * r, cy + ly * r, lr * r))
            parts.append("</g>")
        elif kind == "meridians":
            parts.append('<g clip-path="url(#globe)" fill="none" stroke="%s" stroke-width="%g">'
                         '<line x1="%g" y1="%g" x2="%g" y2="%g"/><line x1="%g" y1="%g" x2="%g" y2="%g"/>'
                         '<ellipse cx="%g" cy="%g" rx="%g" ry="%g"/></g>' % (
                             colour(stroke), width, cx - r, cy, cx + r, cy, cx, cy - r, cx, cy + r,
                             cx, cy, 0.55 * r, r))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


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


def ico(canvases):
    """A Windows icon file holding each canvas as a 16-colour device-independent bitmap with its
    transparency mask, as the resource compiler takes it for an icon group."""
    images = []
    for cv in canvases:
        n = cv.size
        xor_stride = ((n * 4 + 31) // 32) * 4
        and_stride = ((n + 31) // 32) * 4
        xor = b""
        mask = b""
        for row in reversed(cv.px):  # bottom-up
            line = bytes(((0 if row[i] == CLEAR else row[i]) << 4) | (0 if row[i + 1] == CLEAR else row[i + 1])
                         for i in range(0, n, 2))
            xor += line + b"\0" * (xor_stride - len(line))
            bits = 0
            for x in range(n):
                bits = (bits << 1) | (1 if row[x] == CLEAR else 0)
            packed = bits.to_bytes((n + 7) // 8, "big")
            mask += packed + b"\0" * (and_stride - len(packed))
        header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
        images.append((n, header + palette + xor + mask))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for n, image in images:
        directory += struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(image), offset + len(data))
        data += image
    return directory + data


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for size in (32, 16):
        (out / f"MAINICON-{size}.png").write_bytes(png(draw(size)))
    (out / "MAINICON.ico").write_bytes(ico([draw(32), draw(16)]))
    for size in (48, 128):
        (out / f"pellivor-{size}.png").write_bytes(rgba_png(render(size)))
    (out / "pellivor.svg").write_text(svg())


if __name__ == "__main__":
    main()
