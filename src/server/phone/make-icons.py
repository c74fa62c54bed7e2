#!/usr/bin/env python3
"""Draws the phone view's app icons (a steering wheel on the school's blue)
as PNG files, without any library beyond Python's own: icon-192.png and
icon-512.png in the current folder. Run again after changing the drawing."""
import math
import struct
import zlib

BLUE = (29, 78, 137)
WHITE = (255, 255, 255)


def pixel(x, y, size):
    # Coordinates from -1 to 1; the wheel stays inside the maskable safe zone.
    u = (x + 0.5) / size * 2 - 1
    v = (y + 0.5) / size * 2 - 1
    r = math.hypot(u, v)
    ring = 0.46 <= r <= 0.60
    hub = r <= 0.13
    spoke_h = abs(v) <= 0.06 and r <= 0.48 and v >= -0.06
    spoke_v = abs(u) <= 0.06 and 0 <= v <= 0.48
    return WHITE if (ring or hub or spoke_h or spoke_v) else BLUE


def png(size):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


for size in (192, 512):
    with open(f"icon-{size}.png", "wb") as out:
        out.write(png(size))
