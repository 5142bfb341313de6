#!/usr/bin/env python3
"""Draws the manager's pictures (data/images) from vector shapes: the camera tiles' twelve
state icons, the seven pictures of the main panel's command buttons and the tray icon.

Every picture is a list of filled shapes (polygons, discs, rings, thick lines, arcs) in a unit
square or the button's canvas, rasterised here with 4 x 4 samples a pixel and written as 8-bit
RGBA PNG: no drawing library and no artwork from elsewhere.

The tile icons are added onto the camera's picture with saturation, so they are light shapes
on black: their colour is stored premultiplied by coverage and black changes nothing. The
button pictures and the tray icon are ordinary pictures with transparency.

    python3 tools/images/draw_pictures.py [OUTPUT_FOLDER]   (default: data/images)
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per pixel side

# Sizes, as manager/pictures.h names them.
TILE_ICON_SIDE = 64
BUTTON_WIDTH, BUTTON_HEIGHT = 80, 56
TRAY_SIDE = 64


# Shapes: each is (contours, colour), contours a list of closed point lists; filled by the
# non-zero winding rule, so a contour drawn the other way round cuts a hole.

def disc(cx, cy, r, steps=64):
    return [[(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
             for i in range(steps)]]


def ring(cx, cy, outer, inner, steps=64):
    return disc(cx, cy, outer, steps) + [list(reversed(disc(cx, cy, inner, steps)[0]))]


def rect(x0, y0, x1, y1):
    return [[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]]


def rounded_rect(x0, y0, x1, y1, r, steps=8):
    points = []
    for cx, cy, start in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90),
                          (x0 + r, y0 + r, 180)):
        for i in range(steps + 1):
            a = math.radians(start + 90 * i / steps)
            points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return [points]


def frame(x0, y0, x1, y1, w):
    """A rectangle's outline of width w."""
    return rect(x0, y0, x1, y1) + [list(reversed(rect(x0 + w, y0 + w, x1 - w, y1 - w)[0]))]


def line(x0, y0, x1, y1, w):
    """A thick line with square ends."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return [[(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)]]


def arc(cx, cy, r, w, start, end, steps=48):
    """A band along a circle from angle start to end (degrees, clockwise on screen)."""
    outer = [(cx + (r + w / 2) * math.cos(math.radians(start + (end - start) * i / steps)),
              cy + (r + w / 2) * math.sin(math.radians(start + (end - start) * i / steps)))
             for i in range(steps + 1)]
    inner = [(cx + (r - w / 2) * math.cos(math.radians(start + (end - start) * i / steps)),
              cy + (r - w / 2) * math.sin(math.radians(start + (end - start) * i / steps)))
             for i in range(steps + 1)]
    return [outer + list(reversed(inner))]


def polygon(*points):
    return [list(points)]


def coverage(contours, width, height):
    """Fraction of each pixel covered by the contours (non-zero winding)."""
    cover = [[0.0] * width for _ in range(height)]
    edges = []
    for contour in contours:
        for i, (x0, y0) in enumerate(contour):
            x1, y1 = contour[(i + 1) % len(contour)]
            if y0 != y1:
                edges.append((x0, y0, x1, y1))
    step = 1.0 / (SAMPLES * SAMPLES)
    for row in range(height * SAMPLES):
        ys = (row + 0.5) / SAMPLES
        crossings = []
        for x0, y0, x1, y1 in edges:
            if min(y0, y1) <= ys < max(y0, y1):
                crossings.append((x0 + (ys - y0) * (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1))
        if not crossings:
            continue
        crossings.sort()
        winding = 0
        line_cover = cover[row // SAMPLES]
        for (xa, wa), (xb, _) in zip(crossings, crossings[1:] + [(float('inf'), 0)]):
            winding += wa
            if winding == 0 or xb == float('inf'):
                continue
            first = max(0, math.ceil(xa * SAMPLES - 0.5))
            last = min(width * SAMPLES - 1, math.floor(xb * SAMPLES - 0.5))
            for column in range(first, last + 1):
                line_cover[column // SAMPLES] += step
    return cover


def render(shapes, width, height, scale):
    """RGBA floats (straight colour 0..1, alpha 0..1) of the shapes painted in order."""
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]
    for contours, colour in shapes:
        scaled = [[(x * scale, y * scale) for x, y in c] for c in contours]
        cover = coverage(scaled, width, height)
        r, g, b = (c / 255.0 for c in colour[:3])
        a = colour[3] / 255.0 if len(colour) > 3 else 1.0
        for y in range(height):
            for x in range(width):
                k = min(1.0, cover[y][x]) * a
                if k <= 0:
                    continue
                pr, pg, pb, pa = pixels[y][x]
                out = k + pa * (1 - k)
                pixels[y][x] = ((r * k + pr * pa * (1 - k)) / out, (g * k + pg * pa * (1 - k)) / out,
                                (b * k + pb * pa * (1 - k)) / out, out)
    return pixels


def write_png(path, pixels, premultiplied):
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            k = a if premultiplied else 1.0
            raw += bytes(int(round(v * 255)) for v in (r * k, g * k, b * k, a))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(bytes(raw), 9)))
        out.write(chunk(b'IEND', b''))


# Colours (red, green, blue).
GREEN = (60, 210, 90)
RED = (235, 60, 50)
GREY = (170, 170, 170)
WHITE = (240, 240, 240)
BLUE = (70, 160, 255)
AMBER = (255, 190, 40)
DARK = (40, 50, 60)


def slash(colour):
    """The line across an icon that says "off"."""
    return (line(14, 14, 50, 50, 6), colour)


def video_window(colour):
    return [(frame(10, 14, 54, 50, 4), colour), (rect(10, 14, 54, 22), colour)]


def console(colour):
    return [(frame(10, 14, 54, 50, 4), colour), (line(18, 26, 27, 33, 4), colour),
            (line(27, 32, 18, 40, 4), colour), (rect(30, 40, 42, 44), colour)]


def licence_plate(x0, y0, x1, y1, colour):
    """A plate outline with three symbol bars."""
    w = (x1 - x0) / 10
    shapes = [(frame(x0, y0, x1, y1, max(2.5, w * 0.5)), colour)]
    for i in range(3):
        bx = x0 + w * (1.8 + 2.4 * i)
        shapes.append((rect(bx, y0 + (y1 - y0) * 0.3, bx + w * 1.2, y1 - (y1 - y0) * 0.3), colour))
    return shapes


# The tile icons, drawn on a 64 x 64 square.
TILE_ICONS = {
    # The camera is planned to run: a power sign, green; off: the same, grey and struck through.
    'runstatus.png': [(arc(32, 34, 17, 6, -60, 240), GREEN), (line(32, 10, 32, 32, 6), GREEN)],
    'runstatusoff.png': [(arc(32, 34, 17, 6, -60, 240), GREY), (line(32, 10, 32, 32, 6), GREY),
                         slash(RED)],
    # Start (the program is not running) and stop (it runs).
    'brun.png': [(polygon((20, 12), (52, 32), (20, 52)), GREEN)],
    'bstop.png': [(rect(16, 16, 48, 48), RED)],
    # The camera's settings: a video camera.
    'bsvideo.png': [(rounded_rect(8, 20, 42, 46, 4), WHITE),
                    (polygon((44, 30), (56, 22), (56, 44), (44, 36)), WHITE)],
    # Recognition settings: a plate.
    'bsrecog.png': licence_plate(8, 20, 56, 44, BLUE),
    # Signals and reports: a barrier arm on its post.
    'bsdirect.png': [(rect(10, 26, 18, 54), AMBER), (line(16, 30, 56, 16, 6), AMBER),
                     (line(30, 25, 34, 36, 3), AMBER), (line(44, 20, 48, 31, 3), AMBER)],
    # Delete the camera: a cross.
    'bsdelete.png': [(line(16, 16, 48, 48, 7), RED), (line(48, 16, 16, 48, 7), RED)],
    # The program's video window shown / hidden.
    'bsshowwindowon.png': video_window(WHITE),
    'bsshowwindowoff.png': video_window(GREY) + [slash(RED)],
    # The program's console shown / hidden.
    'bsshowconsoleon.png': console(WHITE),
    'bsshowconsoloff.png': console(GREY) + [slash(RED)],
}

# The panel's button pictures, drawn on an 80 x 56 canvas.
BUTTON_PICTURES = {
    # Start all: two play signs.
    'button1.png': [(polygon((16, 12), (40, 28), (16, 44)), GREEN),
                    (polygon((40, 12), (64, 28), (40, 44)), GREEN)],
    # Stop all.
    'button2.png': [(rect(26, 14, 54, 42), RED)],
    # Recognition: a plate under a magnifier.
    'button3.png': licence_plate(8, 18, 60, 42, DARK) + [
        (ring(52, 22, 13, 9), BLUE), (line(61, 31, 72, 44, 6), BLUE)],
    # Restart control: two arrows going round.
    'button4.png': [(arc(40, 28, 16, 6, 200, 340), GREEN),
                    (polygon((52, 14), (62, 24), (50, 28)), GREEN),
                    (arc(40, 28, 16, 6, 20, 160), GREEN),
                    (polygon((28, 42), (18, 32), (30, 28)), GREEN)],
    # The control service: a gear.
    'button5.png': [(ring(40, 28, 15, 6), DARK)] + [
        (line(40 + 13 * math.cos(math.radians(a)), 28 + 13 * math.sin(math.radians(a)),
               40 + 21 * math.cos(math.radians(a)), 28 + 21 * math.sin(math.radians(a)), 7), DARK)
        for a in range(0, 360, 45)],
    # White lists: a list with marks.
    'button6.png': sum(([(disc(22, y, 3.5), GREEN), (rect(30, y - 2.5, 62, y + 2.5), DARK)]
                        for y in (14, 28, 42)), []),
    # Messengers: a speech bubble.
    'button7.png': [(rounded_rect(14, 8, 66, 40, 8), BLUE),
                    (polygon((24, 38), (22, 50), (36, 38)), BLUE),
                    (disc(28, 24, 3.5), WHITE), (disc(40, 24, 3.5), WHITE), (disc(52, 24, 3.5), WHITE)],
}

TRAY_ICON = [(rounded_rect(2, 2, 62, 62, 10), (40, 90, 170))] + licence_plate(9, 20, 55, 44, WHITE)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'data', 'images')
    os.makedirs(folder, exist_ok=True)
    for name, shapes in TILE_ICONS.items():
        write_png(os.path.join(folder, name), render(shapes, TILE_ICON_SIDE, TILE_ICON_SIDE, 1.0),
                  premultiplied=True)
    for name, shapes in BUTTON_PICTURES.items():
        write_png(os.path.join(folder, name), render(shapes, BUTTON_WIDTH, BUTTON_HEIGHT, 1.0),
                  premultiplied=False)
    write_png(os.path.join(folder, 'loskett.png'), render(TRAY_ICON, TRAY_SIDE, TRAY_SIDE, 1.0),
              premultiplied=False)


if __name__ == '__main__':
    main()
