#!/usr/bin/python3
"""The icon decoder's oracle, through PIL.

  ico_oracle.py make DIR      writes NAME.ico and NAME.rgba (PIL's decoding
                              of the icon's default image: "W H\\n" then RGBA
                              bytes) for every case
  ico_oracle.py png IN OUT    writes PIL's decoding of a PNG the same way
"""
import io
import random
import struct
import sys

from PIL import Image

# The 16-colour palette of 4-bit icons, as (r, g, b).
PALETTE16 = [0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
             0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF]


def noise(mode, size, rng):
    w, h = size
    if mode == "RGBA":
        data = bytes(rng.randrange(256) for _ in range(w * h * 4))
    elif mode == "RGB":
        data = bytes(rng.randrange(256) for _ in range(w * h * 3))
    else:
        data = bytes(rng.randrange(256) for _ in range(w * h))
    im = Image.frombytes("RGBA" if mode == "RGBA" else "RGB" if mode == "RGB" else "L", size, data)
    if mode == "P":
        im = im.convert("RGB").quantize(colors=200)
    elif mode == "1":
        im = im.convert("1")
    return im


def pil_icon(im, fmt, sizes=None):
    out = io.BytesIO()
    kw = {"sizes": sizes or [im.size]}
    if fmt == "bmp":
        kw["bitmap_format"] = "bmp"
    im.save(out, "ICO", **kw)
    return out.getvalue()


def stride(width, bpp):
    return (width * bpp + 31) // 32 * 4


def hand_icon(width, height, bpp, rng):
    """One DIB image with a random colour plane and a random AND mask."""
    palette = b""
    if bpp <= 8:
        entries = 16 if bpp == 4 else 1 << bpp
        colours = PALETTE16 if bpp == 4 else [rng.randrange(1 << 24) for _ in range(entries)]
        palette = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in colours)
    colour = bytes(rng.randrange(256) for _ in range(stride(width, bpp) * height))
    mask = bytes(rng.randrange(256) for _ in range(stride(width, 1) * height))
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    image = header + palette + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width % 256, height % 256, 16 if bpp == 4 else 0, 0, 1, bpp, len(image), 22)
    return directory + image


def cases():
    rng = random.Random(62)
    yield "pil_rgba_png", pil_icon(noise("RGBA", (48, 48), rng), "png")
    yield "pil_rgba_bmp", pil_icon(noise("RGBA", (32, 32), rng), "bmp")
    # PIL leaves the AND mask's rows unpadded: only widths of whole 32-bit
    # words make icons whose sizes fit their data.
    yield "pil_rgb_bmp", pil_icon(noise("RGB", (32, 32), rng), "bmp")
    yield "pil_p_bmp", pil_icon(noise("P", (32, 32), rng), "bmp")
    yield "pil_l_bmp", pil_icon(noise("L", (64, 64), rng), "bmp")
    yield "pil_1_bmp", pil_icon(noise("1", (32, 32), rng), "bmp")
    yield "pil_sizes", pil_icon(noise("RGBA", (64, 64), rng), "png", [(16, 16), (32, 32), (64, 64)])
    yield "hand_4bpp_mask", hand_icon(32, 32, 4, rng)
    yield "hand_8bpp_mask", hand_icon(20, 20, 8, rng)
    yield "hand_24bpp_odd", hand_icon(13, 7, 24, rng)
    yield "hand_1bpp_odd", hand_icon(17, 5, 1, rng)


def dump(im, path):
    im = im.convert("RGBA")
    with open(path, "wb") as f:
        f.write(b"%d %d\n" % im.size)
        f.write(im.tobytes())


def main():
    if sys.argv[1] == "make":
        for name, data in cases():
            with open(f"{sys.argv[2]}/{name}.ico", "wb") as f:
                f.write(data)
            dump(Image.open(io.BytesIO(data)), f"{sys.argv[2]}/{name}.rgba")
    elif sys.argv[1] == "png":
        dump(Image.open(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    main()
