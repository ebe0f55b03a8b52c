#!/usr/bin/python3
"""Writes the icon fixtures of the seamless-channel tests: 32 x 32 and
16 x 16 32-bpp colour images and their 1-bit masks, all BMP files with
40-byte info headers (the 16 x 16 pair fits one 2,048-byte host packet).

Colours: left half opaque red, right half half-transparent blue, a green
diagonal from the top-left corner; the mask is 0 (opaque) on the diagonal
and 1 elsewhere. Run it from anywhere; it writes next to itself in data/.
"""
import os
from PIL import Image

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
os.makedirs(here, exist_ok=True)


def write(size):
    colour = Image.new("RGBA", (size, size))
    mask = Image.new("1", (size, size), 1)
    for y in range(size):
        for x in range(size):
            if x == y:
                colour.putpixel((x, y), (0, 255, 0, 255))
                mask.putpixel((x, y), 0)
            elif x < size // 2:
                colour.putpixel((x, y), (255, 0, 0, 255))
            else:
                colour.putpixel((x, y), (0, 0, 255, 128))
    colour.save(os.path.join(here, "icon%d.bmp" % size))
    mask.save(os.path.join(here, "mask%d.bmp" % size))


write(32)
write(16)
