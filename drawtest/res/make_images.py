#!/usr/bin/env python3
"""Draws Pellory's three images (eraser, check box off/on) as PNG files.

Run from this folder; the results are committed under image/."""
import struct
import zlib


def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def rounded(w, h, r, inside, outside=(0, 0, 0, 0)):
    def pixel(x, y):
        cx = min(max(x, r), w - 1 - r)
        cy = min(max(y, r), h - 1 - r)
        return inside(x, y) if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else outside
    return pixel


# Eraser: a light red rounded block with a darker rim.
def eraser(x, y):
    rim = x < 4 or y < 4 or x > 129 or y > 99
    return (205, 90, 90, 235) if rim else (250, 170, 170, 220)


png("image/Earse1.png", 134, 104, rounded(134, 104, 16, eraser))

BLUE = (10, 90, 205, 255)
png("image/releaseCheckBt.png", 38, 36, rounded(38, 36, 5, lambda x, y: BLUE))


def ticked(x, y):
    # A white tick: a short stroke down-right, then a long one up-right.
    on_short = 8 <= x <= 16 and abs((y - 18) - (x - 8)) <= 2
    on_long = 16 <= x <= 30 and abs((y - 26) + (x - 16) * 16 / 14) <= 2
    return (255, 255, 255, 255) if on_short or on_long else BLUE


png("image/pressCheckBt.png", 38, 36, rounded(38, 36, 5, ticked))
