#!/usr/bin/env python3
"""Draws Tessaro's artwork: the button glyphs (16-colour BMP files holding an enabled and a
disabled picture side by side), the decorative picture and the gear icon.

Every picture is drawn twice: at its design size and at twice that resolution for screens of
two device pixels per pixel. The double-resolution files carry Qt's "@2x" suffix (the icons go
into the "NxN@2" folders of the icon theme instead). Both sizes come from the same geometry,
which is given in design pixels and sampled at the centres of the device pixels, so the large
picture is the small one drawn finer, not blown up.

Run with Debian's python3 and python3-pil; the output is committed beside this script.
"""
import math
import os
import struct

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

# The sixteen colours of the glyph bitmaps; olive marks the transparent background.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, GREEN, OLIVE, TEAL, GRAY, LIME, CYAN, WHITE = 0, 2, 3, 6, 7, 10, 14, 15

SCALES = (1, 2)


def suffixed(name, scale):
    """Qt's name for the artwork at a scale: "hilfe.bmp", "hilfe@2x.bmp"."""
    if scale == 1:
        return name
    stem, ext = os.path.splitext(name)
    return f"{stem}@{scale}x{ext}"


def design(coordinate, scale):
    """The design-pixel coordinate of a device pixel's centre."""
    return (coordinate + 0.5) / scale - 0.5


def device(point, scale):
    """A point given in design pixels (on a pixel's centre) in device pixels."""
    return tuple(c * scale + (scale - 1) / 2 for c in point)


def write_bmp4(path, width, height, pixels):
    """A 4-bit BMP with the sixteen colours above; pixels[y][x] are indices, top row first."""
    stride = ((width * 4 + 31) // 32) * 4
    rows = b""
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            row[x // 2] |= pixels[y][x] << (0 if x % 2 else 4)
        rows += bytes(row)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(rows), 0, 0, 16, 16)
    with open(path, "wb") as f:
        f.write(header + info + table + rows)


def raster(size, shape):
    """Indices of a size x size picture: shape(x, y) gives the index or None for background."""
    return [[shape(x, y) if shape(x, y) is not None else OLIVE for x in range(size)] for y in range(size)]


def on_rim(inside, x, y, scale):
    """Whether a pixel inside the shape lies within one design pixel of its edge."""
    return not all(inside(x + dx * d, y + dy * d)
                   for d in range(1, scale + 1) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))


def disabled_of(picture, scale):
    """The disabled look: the shape's outline in gray with a white copy one design pixel
    down-right."""
    size = len(picture)
    inside = [[picture[y][x] != OLIVE for x in range(size)] for y in range(size)]
    out = [[OLIVE] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if inside[y][x] and x + scale < size and y + scale < size:
                out[y + scale][x + scale] = WHITE
    for y in range(size):
        for x in range(size):
            if inside[y][x]:
                out[y][x] = GRAY
    return out


def side_by_side(left, right):
    return [l + r for l, r in zip(left, right)]


def arrow(tail, scale):
    """A 30-pixel green arrow pointing right with a black rim."""
    size = 30
    mid = size / 2 - 0.5

    def inside_design(u, v):
        head_start = size * 0.5
        if u < size * (0.5 - tail) or u > size - 3:
            return False
        if u < head_start:
            return abs(v - mid) <= size * 0.16
        return abs(v - mid) <= (size - 3 - u) * 0.9

    def inside(x, y):
        return inside_design(design(x, scale), design(y, scale))

    def shape(x, y):
        if not inside(x, y):
            return None
        if on_rim(inside, x, y, scale):
            return BLACK
        return LIME if design(y, scale) < mid else GREEN
    return raster(size * scale, shape)


def text_glyph(strokes, colour, scale):
    """A 21-pixel glyph drawn from line strokes (in a 0..1 square), with a dark rim."""
    size = 21 * scale
    img = Image.new("L", (size * 4, size * 4), 0)
    draw = ImageDraw.Draw(img)
    for stroke in strokes:
        points = [(x * size * 4, y * size * 4) for x, y in stroke]
        if len(points) == 1:
            (x, y), = points
            draw.ellipse([x - size * 0.3, y - size * 0.3, x + size * 0.3, y + size * 0.3], fill=255)
        else:
            draw.line(points, fill=255, width=int(size * 0.55), joint="curve")
    small = img.resize((size, size), Image.LANCZOS)
    ink = [[small.getpixel((x, y)) > 100 for x in range(size)] for y in range(size)]

    def inside(x, y):
        return 0 <= x < size and 0 <= y < size and ink[y][x]

    def shape(x, y):
        if not ink[y][x]:
            return None
        return TEAL if on_rim(inside, x, y, scale) else colour
    return raster(size, shape)


def question(scale):
    curve = [(0.5 + 0.2 * math.sin(t), 0.32 - 0.17 * math.cos(t))
             for t in [i * math.pi / 12 for i in range(-9, 10)]]
    return text_glyph([[(0.32, 0.25)] + curve[5:] + [(0.5, 0.6), (0.5, 0.68)], [(0.5, 0.86)]], CYAN,
                      scale)


def exclamation(scale):
    return text_glyph([[(0.5, 0.12), (0.5, 0.62)], [(0.5, 0.86)]], CYAN, scale)


def check(scale):
    return text_glyph([[(0.15, 0.55), (0.4, 0.8), (0.85, 0.2)]], LIME, scale)


def write_glyph(name, picture, scale):
    both = side_by_side(picture, disabled_of(picture, scale))
    write_bmp4(os.path.join(HERE, "glyphs", suffixed(name, scale)), len(both[0]), len(both), both)


def swirl_background(width, height, scale):
    img = Image.new("RGB", (width * scale, height * scale))
    px = img.load()
    cx, cy = width * 0.55, height * 0.45
    for y in range(height * scale):
        for x in range(width * scale):
            dx, dy = design(x, scale) - cx, design(y, scale) - cy
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx) + r / 38.0
            v = 0.5 + 0.5 * math.sin(5 * a)
            w = 0.5 + 0.5 * math.cos(r / 23.0)
            px[x, y] = (int(40 + 60 * v), int(70 + 90 * v * w), int(120 + 110 * w))
    return img


def shaded_sphere(draw, centre, radius, colour, scale):
    cx, cy = device(centre, scale)
    radius *= scale
    for i in range(radius, 0, -1):
        t = 1 - i / radius
        shade = tuple(min(255, int(c * (0.45 + 0.55 * t) + 160 * t * t)) for c in colour)
        off = (radius - i) * 0.35
        draw.ellipse([cx - i - off, cy - i - off, cx + i - off, cy + i - off], fill=shade)


def picture(scale):
    img = swirl_background(361, 249, scale)
    draw = ImageDraw.Draw(img)

    def polygon(points, fill):
        draw.polygon([device(p, scale) for p in points], fill=fill)

    # A red sphere.
    shaded_sphere(draw, (95, 150), 58, (220, 40, 40), scale)
    # A yellow cube.
    x, y, s, d = 175, 95, 80, 34
    polygon([(x, y), (x + s, y), (x + s, y + s), (x, y + s)], (230, 200, 40))
    polygon([(x, y), (x + d, y - d), (x + s + d, y - d), (x + s, y)], (250, 235, 120))
    polygon([(x + s, y), (x + s + d, y - d), (x + s + d, y + s - d), (x + s, y + s)], (170, 140, 20))
    # A green cone: one line from the apex to each device pixel of the base.
    apex, base_y, half = (300, 40), 215, 42
    for i in range(half * 2 * scale):
        t = i / (half * 2 * scale)
        shade = (int(30 + 120 * math.sin(math.pi * t)), int(110 + 120 * math.sin(math.pi * t)), 50)
        draw.line([device(apex, scale), ((300 - half) * scale + i, device((0, base_y), scale)[1])],
                  fill=shade)
    left, top = (300 - half) * scale, (base_y - 10) * scale
    right, bottom = (300 + half) * scale + scale - 1, (base_y + 10) * scale + scale - 1
    draw.ellipse([left, top, right, bottom], fill=(40, 120, 50))
    img.save(os.path.join(HERE, suffixed("batsch.png", scale)))


def gear_outline(big):
    """The corners of a gear wheel of eight teeth filling a square of `big` units."""
    c = big / 2
    outer, inner, teeth = big * 0.48, big * 0.36, 8
    points = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = outer if (i % 4) in (1, 2) else inner
        points.append((c + r * math.cos(a), c + r * math.sin(a)))
    return points


def gear(size):
    scale = 8
    big = size * scale
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    c = big / 2
    draw.polygon(gear_outline(big), fill=(110, 180, 240, 255), outline=(30, 80, 150, 255))
    draw.ellipse([c - big * 0.3, c - big * 0.3, c + big * 0.3, c + big * 0.3], fill=(150, 205, 250, 255))
    draw.ellipse([c - big * 0.12, c - big * 0.12, c + big * 0.12, c + big * 0.12], fill=(0, 0, 0, 0))
    return img.resize((size, size), Image.LANCZOS)


def gear_svg():
    """The gear as a scalable icon, from the same geometry as gear() on a 256-unit square."""
    big = 256
    c = big / 2
    points = [f"{x:.2f},{y:.2f}" for x, y in gear_outline(big)]
    hub, hole = big * 0.3, big * 0.12
    # The hole is cut out of both the wheel and the hub (even-odd rule), so it stays
    # transparent as in the bitmaps.
    ring = (f"M {c - hub:.2f},{c:.2f} a {hub:.2f},{hub:.2f} 0 1,0 {2 * hub:.2f},0 "
            f"a {hub:.2f},{hub:.2f} 0 1,0 {-2 * hub:.2f},0 Z "
            f"M {c - hole:.2f},{c:.2f} a {hole:.2f},{hole:.2f} 0 1,0 {2 * hole:.2f},0 "
            f"a {hole:.2f},{hole:.2f} 0 1,0 {-2 * hole:.2f},0 Z")
    wheel = "M " + " L ".join(points) + " Z " + (
        f"M {c - hole:.2f},{c:.2f} a {hole:.2f},{hole:.2f} 0 1,0 {2 * hole:.2f},0 "
        f"a {hole:.2f},{hole:.2f} 0 1,0 {-2 * hole:.2f},0 Z")
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{big}" height="{big}" '
        f'viewBox="0 0 {big} {big}">\n'
        '  <title>Tessaro</title>\n'
        f'  <path fill="#6eb4f0" stroke="#1e5096" stroke-width="2" fill-rule="evenodd" d="{wheel}"/>\n'
        f'  <path fill="#96cdfa" fill-rule="evenodd" d="{ring}"/>\n'
        '</svg>\n')


def icon_folder(size, scale):
    """The icon theme's folder for a size: "16x16", or "16x16@2" at twice the resolution."""
    name = f"{size}x{size}" + ("" if scale == 1 else f"@{scale}")
    return os.path.join(HERE, "icons", "hicolor", name, "apps")


def icons():
    for size in (16, 24, 32, 48):
        for scale in SCALES:
            img = gear(size * scale)
            folder = icon_folder(size, scale)
            os.makedirs(folder, exist_ok=True)
            img.save(os.path.join(folder, "tessaro.png"))
        # The 256-colour variant: a palette picture with one transparent entry.
        img = gear(size)
        palette = img.convert("RGB").quantize(255)
        mask = img.getchannel("A").point(lambda a: 255 if a < 128 else 0)
        palette.paste(255, mask=mask)
        palette.save(os.path.join(HERE, "icons", f"tessaro-{size}-256.png"), transparency=255)
    # The large sizes software centres and docks ask for, and the scalable one.
    for size in (128, 256):
        folder = icon_folder(size, 1)
        os.makedirs(folder, exist_ok=True)
        gear(size).save(os.path.join(folder, "tessaro.png"))
    folder = os.path.join(HERE, "icons", "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tessaro.svg"), "w", encoding="utf-8") as svg:
        svg.write(gear_svg())


if __name__ == "__main__":
    for scale in SCALES:
        for name, tail in (("bitmapkonvert.bmp", 0.38), ("jpegkonvert.bmp", 0.3),
                           ("pcxkonvert.bmp", 0.22)):
            write_glyph(name, arrow(tail, scale), scale)
        write_glyph("hilfe.bmp", question(scale), scale)
        write_glyph("info.bmp", exclamation(scale), scale)
        write_glyph("schliessen.bmp", check(scale), scale)
        picture(scale)
    icons()
