#!/usr/bin/env python3
"""Draws the report's picture page: a 5000 x 4000 PNG with transparency
(a seal of concentric rings on a clear ground), written without any imaging
library so the build needs nothing beyond Python."""
import math, struct, sys, zlib

W, H = 5000, 4000
CX, CY = W // 2, H // 2
# (radius, RGBA) from the outside in; later rings paint over earlier ones.
RINGS = [(1900, (0x1F, 0x3A, 0x68, 255)), (1800, (0xE8, 0xB9, 0x3C, 255)),
         (1450, (0x1F, 0x3A, 0x68, 255)), (1350, (0xFF, 0xFF, 0xFF, 160)),
         (900, (0x2E, 0x7D, 0x32, 255)), (500, (0xE8, 0xB9, 0x3C, 230))]
CLEAR = bytes(4)

def row(y):
    pixels = bytearray(CLEAR * W)
    for radius, rgba in RINGS:
        dy = y - CY
        if abs(dy) >= radius:
            continue
        half = int(math.sqrt(radius * radius - dy * dy))
        x0, x1 = max(0, CX - half), min(W, CX + half)
        pixels[4 * x0:4 * x1] = bytes(rgba) * (x1 - x0)
    return b"\0" + bytes(pixels)

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

z = zlib.compressobj(9)
body = b"".join(z.compress(row(y)) for y in range(H)) + z.flush()
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) + chunk(b"IDAT", body) + chunk(b"IEND", b"")
with open(sys.argv[1], "wb") as f:
    f.write(png)
