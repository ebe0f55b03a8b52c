#!/usr/bin/python3
"""Draws the covers shown while the application is inactive into
resources/images: a dark field with the application's mark in the middle.

make_covers.py OUTDIR
"""
import struct
import sys
import zlib

COVERS = {
    "LaunchImage@2x": (320, 480),
    "LaunchImage-568h@2x": (320, 568),
    "LaunchImage-800-667h@2x": (375, 667),
    "LaunchImage-800-Portrait-736h@3x": (414, 736),
    "LaunchImage-800-Landscape-736h@3x": (736, 414),
    "splashscreen_portivo_p": (384, 512),
    "splashscreen_portivo_l": (512, 384),
    "splashscreen_portivo_p@2x": (768, 1024),
    "splashscreen_portivo_l@2x": (1024, 768),
}

FIELD = (18, 32, 58)
MARK = (236, 120, 38)
RING = (250, 250, 250)


def pixel(x, y, w, h):
    # A ring with a filled disc inside, a fifth of the shorter side across.
    r = min(w, h) / 5
    dx, dy = x - w / 2, y - h / 2
    d = (dx * dx + dy * dy) ** 0.5
    if d < r * 0.62:
        return MARK
    if r * 0.8 < d < r:
        return RING
    return FIELD


def png(w, h):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(pixel(x, y, w, h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    for name, (w, h) in COVERS.items():
        with open(f"{out}/{name}.png", "wb") as f:
            f.write(png(w, h))


if __name__ == "__main__":
    main()
