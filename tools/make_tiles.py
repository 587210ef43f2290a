#!/usr/bin/env python3
"""Draws the tile sheet: one 16 x 16 frame per tile id 0..41, 14 frames a row.

Every frame is framed by 1-pixel separator lines; open pixels carry the sky key
colour, which the program makes transparent and counts as "no cell" when it
derives the cell masks (a 2 x 2 block is solid when at least two of its pixels
differ from the key).

The PNG is written with stored (uncompressed) deflate blocks, so the bytes
depend on the pixels alone and never on the zlib build at hand.

Usage: make_tiles.py [output.png]   (default: data/tiles.png beside tools/)
"""

import os
import struct
import sys
import zlib

SIZE = 16
PER_ROW = 14
TILE_COUNT = 42
KEY = (147, 187, 236)
SEPARATOR = (0x32, 0x61, 0xA8)


# --- deterministic hash noise ------------------------------------------------

def mix(h):
    h &= 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x4BF19F61) & 0xFFFFFFFF
    h ^= h >> 16
    return h


def hash3(x, y, seed):
    return mix(x * 0x165667B1 + y * 0x27D4EB2F + seed * 0x85EBCA77)


def unit(x, y, seed):
    return (hash3(x, y, seed) & 0xFFFF) / 65535.0


def clamp(v):
    return max(0, min(255, int(v)))


def shade(colour, d):
    return tuple(clamp(c + d) for c in colour)


def scale(colour, f):
    return tuple(clamp(c * f) for c in colour)


def blend(a, b, t):
    return tuple(clamp(a[i] + (b[i] - a[i]) * t) for i in range(3))


# --- one frame ---------------------------------------------------------------

class Tile:
    def __init__(self):
        self.px = [[None] * SIZE for _ in range(SIZE)]

    def set(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def get(self, x, y):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            return self.px[y][x]
        return None

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(SIZE):
            for x in range(SIZE):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def outline(self, colour_of):
        """Darkens every drawn pixel that touches an open pixel inside the frame."""
        edge = []
        for y in range(SIZE):
            for x in range(SIZE):
                c = self.px[y][x]
                if c is None:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < SIZE and 0 <= ny < SIZE and self.px[ny][nx] is None:
                        edge.append((x, y, c))
                        break
        for x, y, c in edge:
            self.px[y][x] = colour_of(c)


def cell_mask(tile):
    """The 8 x 8 cell mask the program derives from a frame."""
    mask = 0
    for r in range(8):
        for c in range(8):
            n = 0
            for dy in range(2):
                for dx in range(2):
                    if tile.px[2 * r + dy][2 * c + dx] is not None:
                        n += 1
            if n >= 2:
                mask |= 1 << (r * 8 + c)
    return mask


def rows_mask(first, last):
    mask = 0
    for r in range(first, last + 1):
        mask |= 0xFF << (r * 8)
    return mask


# --- ground materials --------------------------------------------------------

EARTH = (118, 80, 46)
GRASS_LIGHT = (134, 201, 74)
GRASS = (87, 161, 49)
GRASS_DARK = (63, 133, 38)


def earth_pixel(x, y, seed):
    n = 0.6 * unit(x // 3, y // 3, seed) + 0.4 * unit(x, y, seed + 1)
    c = shade(EARTH, int((n - 0.5) * 36))
    r = hash3(x, y, seed + 2) % 100
    if r < 6:
        c = shade(c, -26)
    elif r < 10:
        c = shade(c, 20)
    return c


def paint_earth(t, y0, y1, seed, grass):
    for y in range(y0, y1 + 1):
        for x in range(SIZE):
            t.set(x, y, earth_pixel(x, y, seed))
    # a pebble or two
    for i in range(2):
        p = hash3(i, seed, 77)
        px = p % (SIZE - 3) + 1
        py = y0 + 3 + (p >> 8) % max(1, y1 - y0 - 4)
        if py + 1 <= y1:
            t.set(px, py, (168, 154, 136))
            t.set(px + 1, py, (132, 120, 104))
            t.set(px, py + 1, (88, 60, 36))
            t.set(px + 1, py + 1, (88, 60, 36))
    if grass:
        for x in range(SIZE):
            length = hash3(x, 0, seed + 5) % 3 + 2
            for k in range(length):
                y = y0 + k
                if k == 0:
                    c = GRASS_LIGHT if hash3(x, k, seed + 6) % 4 else GRASS
                elif k == length - 1:
                    c = GRASS_DARK
                else:
                    c = GRASS if hash3(x, k, seed + 7) % 3 else GRASS_LIGHT
                t.set(x, y, c)
    # darker towards the bottom
    for y in range(y0, y1 + 1):
        f = (y - y0) / max(1, SIZE - 1)
        for x in range(SIZE):
            t.set(x, y, scale(t.get(x, y), 1.0 - 0.12 * f))


def paint_stone(t, seed):
    mortar = (74, 78, 84)
    # two courses of blocks, offset, with light tops and dark bottoms
    courses = [(0, 7, 0), (8, 15, 5)]
    for y0, y1, offset in courses:
        for x in range(SIZE):
            t.set(x, y1, mortar)
        xs = sorted({(offset + k * 8) % 16 for k in range(2)})
        for y in range(y0, y1):
            for x in range(SIZE):
                block = 0 if (x - offset) % 16 < 8 else 1
                n = unit(x // 2, y // 2, seed + 3 * block + y0)
                g = 128 + int(26 * n) + hash3(x, y, seed + 9) % 9 - 4
                t.set(x, y, (g - 6, g - 2, g + 3))
        for xe in xs:
            for y in range(y0, y1 + 1):
                t.set(xe, y, mortar)
        # bevels: each block's top and left edge lit, its bottom and right edge shaded
        for y in range(y0, y1):
            for x in range(SIZE):
                c = t.get(x, y)
                if c == mortar:
                    continue
                if y == y0 or t.get(x - 1, y) == mortar:
                    t.set(x, y, shade(c, 22))
                elif y == y1 - 1 or t.get(x + 1, y) == mortar:
                    t.set(x, y, shade(c, -20))
    # a fine crack
    cx, cy = 3 + seed % 5, 10
    for k in range(4):
        t.set(cx + k, cy + (k % 2), (92, 96, 102))


def paint_ice(t, seed):
    for y in range(SIZE):
        for x in range(SIZE):
            n = unit(x // 4, y // 4, seed)
            c = (156 + int(30 * n), 204 + int(22 * n), 230 + int(14 * n))
            d = (x + y + 3) % 16
            if d in (0, 1):
                c = shade(c, 24)
            elif d == 2:
                c = shade(c, 10)
            t.set(x, y, c)
    for x in range(SIZE):
        t.set(x, 0, (236, 246, 252))
        t.set(x, SIZE - 1, (112, 160, 196))
    for y in range(SIZE):
        t.set(0, y, shade(t.get(0, y), 12))
        t.set(SIZE - 1, y, (120, 168, 202))
    for x, y in ((4, 5), (11, 9), (7, 12)):
        t.set(x, y, (250, 252, 255))
    # a crack
    for k in range(5):
        t.set(9 + k // 2, 3 + k, (214, 234, 246))


# --- the tiles ---------------------------------------------------------------

def empty():
    return Tile()


def with_outline(t, amount=-60):
    t.outline(lambda c: shade(c, amount))
    return t


def mushroom_seed():
    t = Tile()
    cap = (186, 62, 44)
    t.disc(8, 10, 4.2, cap)
    t.rect(3, 10, 12, 15, None)
    t.rect(7, 10, 8, 13, (232, 220, 196))
    t.rect(6, 14, 9, 14, (210, 196, 170))
    t.set(6, 7, (250, 244, 236))
    t.set(9, 8, (250, 244, 236))
    t.set(7, 6, (214, 96, 70))
    return with_outline(t)


def broadleaf_seed():
    t = Tile()
    nut = (170, 112, 52)
    t.disc(8, 10.5, 3.4, nut)
    t.rect(5, 7, 10, 8, (110, 78, 40))
    t.rect(6, 6, 9, 6, (132, 96, 52))
    t.set(8, 5, (90, 62, 32))
    t.set(7, 10, (206, 150, 86))
    t.set(7, 11, (196, 140, 78))
    return with_outline(t)


def conifer_seed():
    t = Tile()
    body = (126, 84, 44)
    for y in range(5, 15):
        half = 1 + min(y - 5, 14 - y) // 2
        for x in range(8 - half, 8 + half):
            scale_line = (x + y) % 3 == 0
            t.set(x, y, shade(body, -22) if scale_line else body)
    t.set(7, 4, (88, 120, 50))
    t.set(8, 4, (88, 120, 50))
    t.set(7, 6, (164, 116, 66))
    return with_outline(t)


def bush_seed():
    t = Tile()
    t.disc(6, 11, 2.4, (150, 34, 72))
    t.disc(10, 11, 2.4, (132, 30, 92))
    t.disc(8, 8, 2.4, (168, 40, 60))
    t.rect(8, 4, 8, 5, (70, 110, 40))
    t.set(9, 4, (96, 150, 56))
    for x, y in ((5, 10), (9, 10), (7, 7)):
        t.set(x, y, (236, 150, 170))
    return with_outline(t)


def flower_seed():
    t = Tile()
    stem = (70, 130, 44)
    t.rect(8, 8, 8, 14, stem)
    t.rect(5, 11, 7, 11, (96, 166, 56))
    t.rect(9, 10, 11, 10, (96, 166, 56))
    t.disc(8.5, 5.5, 2.3, (246, 210, 60))
    t.set(8, 5, (226, 120, 40))
    t.rect(6, 15, 10, 15, (110, 76, 44))
    return with_outline(t)


def general_seed():
    t = Tile()
    husk = (196, 164, 104)
    t.disc(8, 10, 3.3, husk)
    t.rect(7, 5, 8, 6, husk)
    t.rect(8, 7, 8, 12, (150, 118, 66))
    t.set(6, 9, (226, 200, 146))
    return with_outline(t)


def passage_top():
    t = Tile()
    paint_earth(t, 8, 15, 11, True)
    return t


def stone():
    t = Tile()
    paint_stone(t, 2)
    return t


def ice():
    t = Tile()
    paint_ice(t, 4)
    return t


def earth():
    t = Tile()
    paint_earth(t, 0, 15, 6, True)
    return t


def spring():
    t = Tile()
    paint_stone(t, 7)
    moss = (92, 128, 54)
    for x in range(SIZE):
        if hash3(x, 1, 31) % 3:
            t.set(x, 0, moss)
    # the spout: a carved arch over the outlet, water inside it
    rim = (88, 92, 100)
    for y in range(9, 16):
        for x in range(4, 12):
            t.set(x, y, rim)
    water = (52, 104, 190)
    for y in range(10, 16):
        for x in range(5, 11):
            t.set(x, y, blend(water, (120, 180, 240), (y - 10) / 8.0))
    t.set(5, 10, rim)
    t.set(10, 10, rim)
    t.set(6, 11, (150, 200, 246))
    # the outlet itself is open: water leaves the tile there
    t.rect(6, 14, 9, 15, None)
    # a drop sign above the arch
    t.set(8, 4, (70, 130, 210))
    t.rect(7, 5, 9, 6, (70, 130, 210))
    t.set(7, 5, (150, 200, 246))
    return t


def sun():
    t = Tile()
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x + 0.5 - 8, y + 0.5 - 8
            d = (dx * dx + dy * dy) ** 0.5
            if d <= 4.6:
                t.set(x, y, blend((255, 246, 150), (248, 176, 36), d / 4.6))
    rays = (252, 206, 64)
    for a in (0, 1, 14, 15):
        for b in (7, 8):
            t.set(b, a, rays)
            t.set(a, b, rays)
    for k in (2, 3):
        for x, y in ((k, k), (15 - k, k), (k, 15 - k), (15 - k, 15 - k)):
            t.set(x, y, rays)
    for x, y in ((6, 5), (5, 6), (6, 6)):
        t.set(x, y, (255, 252, 224))
    return with_outline(t, -40)


METAL = (84, 98, 112)
HOSE = (64, 124, 48)


def pump():
    t = Tile()
    # pipe stubs on all four sides, where hoses join
    stub = (70, 80, 90)
    t.rect(0, 6, 15, 9, stub)
    t.rect(6, 0, 9, 15, stub)
    # housing
    for y in range(2, 14):
        for x in range(2, 14):
            f = (x - 2 + y - 2) / 22.0
            t.set(x, y, blend(shade(METAL, 30), shade(METAL, -26), f))
    for x in range(2, 14):
        t.set(x, 2, shade(METAL, 48))
        t.set(x, 13, shade(METAL, -44))
    for y in range(2, 14):
        t.set(2, y, shade(METAL, 38))
        t.set(13, y, shade(METAL, -40))
    # impeller wheel
    t.disc(8, 8, 4.0, (48, 54, 62))
    t.disc(8, 8, 3.0, (196, 62, 44))
    for x, y in ((8, 5), (8, 10), (5, 8), (10, 8), (7, 7), (8, 8)):
        t.set(x, y, (232, 120, 84))
    t.set(7, 8, (60, 64, 70))
    t.set(8, 7, (60, 64, 70))
    # bolts
    for x, y in ((3, 3), (12, 3), (3, 12), (12, 12)):
        t.set(x, y, (206, 212, 218))
    return t


def hose(mask):
    t = Tile()
    lo, hi = 5, 10
    arms = []
    if mask & 1:
        arms.append((lo, 0, hi, hi, 'v'))
    if mask & 4:
        arms.append((lo, lo, hi, 15, 'v'))
    if mask & 8:
        arms.append((0, lo, hi, hi, 'h'))
    if mask & 2:
        arms.append((lo, lo, 15, hi, 'h'))
    across = {}
    for x0, y0, x1, y1, axis in arms:
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                inside_centre = lo <= x <= hi and lo <= y <= hi
                if inside_centre and (x, y) in across:
                    continue
                across[(x, y)] = (y - lo) if axis == 'h' else (x - lo)
    ramp = [-44, 34, 12, 0, -14, -44]
    for (x, y), a in across.items():
        t.set(x, y, shade(HOSE, ramp[a]))
    # the pipe wall where a side is closed
    for (x, y) in across:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            nx, ny = x + dx, y + dy
            if 0 <= nx < SIZE and 0 <= ny < SIZE and (nx, ny) not in across:
                t.set(x, y, shade(HOSE, -48))
    # metal clamps near the ends
    clamp_c = (150, 158, 166)
    for bit, cells in ((1, [(x, 1) for x in range(lo, hi + 1)]),
                       (4, [(x, 14) for x in range(lo, hi + 1)]),
                       (8, [(1, y) for y in range(lo, hi + 1)]),
                       (2, [(14, y) for y in range(lo, hi + 1)])):
        if mask & bit:
            for i, (x, y) in enumerate(cells):
                c = clamp_c if 0 < i < len(cells) - 1 else shade(clamp_c, -50)
                t.set(x, y, c)
    return t


def passage():
    t = Tile()
    paint_earth(t, 0, 6, 13, True)
    beam = (104, 76, 48)
    for x in range(SIZE):
        t.set(x, 6, shade(beam, -18 if x % 5 == 0 else 0))
        t.set(x, 5, shade(beam, 16 if x % 5 else -10))
    return t


HOSE_MASKS = [10, 5, 3, 6, 12, 9, 7, 14, 13, 11, 15]


def build_tiles():
    tiles = [empty() for _ in range(TILE_COUNT)]
    tiles[1] = mushroom_seed()
    tiles[2] = broadleaf_seed()
    tiles[3] = conifer_seed()
    tiles[4] = bush_seed()
    tiles[5] = flower_seed()
    tiles[6] = passage_top()
    tiles[23] = stone()
    tiles[24] = ice()
    tiles[25] = earth()
    tiles[26] = spring()
    tiles[27] = sun()
    tiles[28] = general_seed()
    tiles[29] = pump()
    for i, m in enumerate(HOSE_MASKS):
        tiles[30 + i] = hose(m)
    tiles[41] = passage()
    return tiles


# The masks the simulation relies on; the sheet is refused if it drifts from them.
OUTLET = (1 << 59) | (1 << 60)
EXPECTED_MASKS = {
    0: 0,
    6: rows_mask(4, 7),
    23: (1 << 64) - 1,
    24: (1 << 64) - 1,
    25: (1 << 64) - 1,
    26: ((1 << 64) - 1) & ~OUTLET,
    41: rows_mask(0, 3),
}


def check(tiles):
    for i, t in enumerate(tiles):
        for row in t.px:
            for c in row:
                if c is not None and (c == KEY or c == SEPARATOR):
                    raise SystemExit("tile %d uses a reserved colour" % i)
    for i in range(7, 23):
        if cell_mask(tiles[i]) != 0:
            raise SystemExit("free tile %d is not empty" % i)
    for i, m in EXPECTED_MASKS.items():
        got = cell_mask(tiles[i])
        if got != m:
            raise SystemExit("tile %d has mask %016x, wants %016x" % (i, got, m))


# --- the sheet and the PNG ---------------------------------------------------

def sheet_pixels(tiles):
    rows = (len(tiles) + PER_ROW - 1) // PER_ROW
    width = PER_ROW * (SIZE + 1) + 1
    height = rows * (SIZE + 1) + 1
    img = [[SEPARATOR] * width for _ in range(height)]
    for i, t in enumerate(tiles):
        ox = (i % PER_ROW) * (SIZE + 1) + 1
        oy = (i // PER_ROW) * (SIZE + 1) + 1
        for y in range(SIZE):
            for x in range(SIZE):
                c = t.px[y][x]
                img[oy + y][ox + x] = KEY if c is None else c
    return width, height, img


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def stored_zlib(data):
    out = bytearray(b"\x78\x01")
    pos = 0
    while True:
        block = data[pos:pos + 65535]
        pos += len(block)
        last = 1 if pos >= len(data) else 0
        out += struct.pack("<BHH", last, len(block), len(block) ^ 0xFFFF)
        out += block
        if last:
            break
    out += struct.pack(">I", zlib.adler32(data) & 0xFFFFFFFF)
    return bytes(out)


def png_bytes(width, height, img):
    raw = bytearray()
    for row in img:
        raw.append(0)  # filter: none
        for c in row:
            raw += bytes(c)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", stored_zlib(bytes(raw))) +
            chunk(b"IEND", b""))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "data", "tiles.png")
    tiles = build_tiles()
    check(tiles)
    width, height, img = sheet_pixels(tiles)
    data = png_bytes(width, height, img)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
