#!/usr/bin/env python3
"""Draws the program icon: writes resources/Quiverly.ico and the Linux icons.

Two images, 16x16 and 32x32, each 4 bits per pixel with the 16-colour
Windows palette: a white arrow cursor on a teal disc, with three short motion
strokes behind it. The Linux icons are the same pixels: quiverly-16.png and
quiverly-32.png as they are, and the larger sizes scaled from them by whole
factors, each pixel a square block, so that every platform shows one drawing.
Run it again after changing the drawing; the files are committed so that a
build needs no Python.
"""

import math
import pathlib
import struct
import zlib

# The classic 16-colour palette, as (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, TEAL, SILVER, GREY, CYAN, WHITE = 0, 6, 7, 8, 14, 15
TRANSPARENT = None

# The arrow cursor on a 12x19 design grid: '#' outline, '.' fill.
ARROW = [
    "#",
    "##",
    "#.#",
    "#..#",
    "#...#",
    "#....#",
    "#.....#",
    "#......#",
    "#.......#",
    "#........#",
    "#.....#####",
    "#..#..#",
    "#.# #..#",
    "##  #..#",
    "#    #..#",
    "     #..#",
    "      ##",
]

# The same arrow drawn for the small image.
SMALL_ARROW = [
    "#",
    "##",
    "#.#",
    "#..#",
    "#...#",
    "#....#",
    "#..###",
    "#.#.#",
    "## #.#",
    "    #",
]


def draw(size):
    pixels = [[TRANSPARENT] * size for _ in range(size)]
    centre = (size - 1) / 2
    radius = size / 2 - 0.5
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - centre, y - centre)
            if d <= radius - 1:
                pixels[y][x] = TEAL
            elif d <= radius + 0.2:
                pixels[y][x] = BLACK
    # Motion strokes to the upper left of the arrow.
    scale = size / 32
    for i, length in enumerate((6, 9, 6)):
        y0 = round((10 + 4 * i) * scale)
        for k in range(round(length * scale)):
            x = round(4 * scale) + k
            if pixels[y0][x] is not None:
                pixels[y0][x] = CYAN
    # The arrow, scaled from its design grid.
    step = 1 if size == 16 else 1.5
    ox, oy = (7, 3) if size == 16 else (13, 4)
    rows = ARROW if size == 32 else SMALL_ARROW
    for gy, row in enumerate(rows):
        for gx, ch in enumerate(row):
            if ch == " ":
                continue
            colour = BLACK if ch == "#" else WHITE
            for sy in range(int(gy * step), int((gy + 1) * step)):
                for sx in range(int(gx * step), int((gx + 1) * step)):
                    px, py = ox + sx, oy + sy
                    if 0 <= px < size and 0 <= py < size:
                        pixels[py][px] = colour
    return pixels


def bmp_image(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(pixels):  # bottom-up
        nibbles = [0 if p is None else p for p in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * (-len(mask) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


# Linux icon sizes and the image that each one scales, by a whole factor.
LINUX_SIZES = {16: 16, 32: 32, 48: 16, 64: 32, 128: 32, 256: 32}


def png_image(pixels, factor):
    """An 8-bit RGBA PNG of the image, each pixel a factor x factor block."""
    rows = []
    for row in pixels:
        line = b"".join(bytes((0, 0, 0, 0)) if p is None else bytes((*PALETTE[p], 255)) for p in row for _ in range(factor))
        rows.extend([b"\0" + line] * factor)
    size = len(pixels) * factor

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    images = [(size, bmp_image(draw(size))) for size in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    here = pathlib.Path(__file__).parent
    (here / "Quiverly.ico").write_bytes(out)
    drawings = {size: draw(size) for size in (16, 32)}
    for size, source in LINUX_SIZES.items():
        (here / f"quiverly-{size}.png").write_bytes(png_image(drawings[source], size // source))


if __name__ == "__main__":
    main()
