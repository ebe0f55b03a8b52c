#!/usr/bin/env python3
"""Fixtures of the clipboard tests, made at test time into OUT:
  wmf      one.wmf (a single stretched DIB), two.wmf (two of them), one.dib
           (the bitmap of one.wmf)
  dibs     dib-N.dib for N = 1, 4, 8, 16, 24, 32 bits, and dib-N.rgba with the
           pixels python3-pil reads from each (RGBA, rows top to bottom)
  codecs   cp1252.txt and cp437.txt: one line per byte 0x20..0xFF the code
           page defines, "HEX UTF8HEX" from Python's codecs
"""
import io
import os
import random
import struct
import sys


def dib(width, height, bits, pixels_fn, colours=None, bitfields=None, top_down=False):
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = bytearray()
        acc = 0
        nbits = 0
        for x in range(width):
            v = pixels_fn(x, y)
            if bits < 8:
                acc = (acc << bits) | v
                nbits += bits
                if nbits == 8:
                    row.append(acc)
                    acc = nbits = 0
            elif bits == 8:
                row.append(v)
            elif bits == 16:
                row += struct.pack('<H', v)
            elif bits == 24:
                row += bytes(v)
            else:
                row += struct.pack('<I', v)
        if nbits:
            row.append(acc << (8 - nbits))
        row += b'\0' * (stride - len(row))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    data = b''.join(rows)
    compression = 3 if bitfields else 0
    ncol = len(colours) if colours else 0
    header = struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bits, compression,
                         len(data), 2835, 2835, ncol, 0)
    extra = b''
    if bitfields:
        extra = struct.pack('<III', *bitfields)
    if colours:
        extra += b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in colours)
    return header + extra + data


def bmp_file(d):
    header_size = struct.unpack_from('<I', d, 0)[0]
    bits = struct.unpack_from('<H', d, 14)[0]
    compression = struct.unpack_from('<I', d, 16)[0]
    ncol = struct.unpack_from('<I', d, 32)[0]
    if bits <= 8 and ncol == 0:
        ncol = 1 << bits
    off = 14 + header_size + (12 if compression == 3 and header_size == 40 else 0) + 4 * ncol
    return b'BM' + struct.pack('<IHHI', 14 + len(d), 0, 0, off) + d


def make_dibs(out):
    from PIL import Image
    rnd = random.Random(133)
    w, h = 13, 7
    cases = {
        1: dict(colours=[(0, 0, 0), (255, 255, 255)], fn=lambda x, y: rnd.randrange(2)),
        4: dict(colours=[(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(16)],
                fn=lambda x, y: rnd.randrange(16)),
        8: dict(colours=[(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(256)],
                fn=lambda x, y: rnd.randrange(256)),
        16: dict(fn=lambda x, y: rnd.randrange(0x8000)),
        24: dict(fn=lambda x, y: [rnd.randrange(256) for _ in range(3)], top_down=True),
        32: dict(fn=lambda x, y: rnd.randrange(1 << 24)),
    }
    for bits, c in cases.items():
        d = dib(w, h, bits, c['fn'], colours=c.get('colours'), top_down=c.get('top_down', False))
        with open(os.path.join(out, 'dib-%d.dib' % bits), 'wb') as f:
            f.write(d)
        img = Image.open(io.BytesIO(bmp_file(d))).convert('RGBA')
        with open(os.path.join(out, 'dib-%d.rgba' % bits), 'wb') as f:
            f.write(img.tobytes())
    # 16 bits with 5-6-5 fields.
    d = dib(w, h, 16, lambda x, y: rnd.randrange(0x10000), bitfields=(0xF800, 0x07E0, 0x001F))
    with open(os.path.join(out, 'dib-16-565.dib'), 'wb') as f:
        f.write(d)
    img = Image.open(io.BytesIO(bmp_file(d))).convert('RGBA')
    with open(os.path.join(out, 'dib-16-565.rgba'), 'wb') as f:
        f.write(img.tobytes())


def record(function, params):
    return struct.pack('<IH', 3 + len(params) // 2, function) + params


def stretchdib(d, x, y, w, h):
    # rop SRCCOPY, colour use, source h w y x, destination h w y x, then the DIB.
    p = struct.pack('<IH', 0x00CC0020, 0) + struct.pack('<8h', h, w, 0, 0, h, w, y, x) + d
    if len(p) % 2:
        p += b'\0'
    return record(0x0F43, p)


def wmf(records):
    body = b''.join(records) + record(0x0000, b'')
    max_record = max(len(r) for r in records) // 2
    size = (18 + len(body)) // 2
    return struct.pack('<HHHIHIH', 1, 9, 0x0300, size, 0, max_record, 0) + body


def make_wmf(out):
    rnd = random.Random(7)
    d = dib(8, 6, 24, lambda x, y: [rnd.randrange(256) for _ in range(3)])
    head = [record(0x020B, struct.pack('<hh', 0, 0)), record(0x020C, struct.pack('<hh', 6, 16))]
    with open(os.path.join(out, 'one.wmf'), 'wb') as f:
        f.write(wmf(head + [stretchdib(d, 0, 0, 8, 6)]))
    with open(os.path.join(out, 'two.wmf'), 'wb') as f:
        f.write(wmf(head + [stretchdib(d, 0, 0, 8, 6), stretchdib(d, 8, 0, 8, 6)]))
    with open(os.path.join(out, 'one.dib'), 'wb') as f:
        f.write(d)


def make_codecs(out):
    for name in ('cp1252', 'cp437'):
        with open(os.path.join(out, name + '.txt'), 'w') as f:
            for b in range(0x20, 0x100):
                try:
                    s = bytes([b]).decode(name)
                except UnicodeDecodeError:
                    continue
                f.write('%02X %s\n' % (b, s.encode('utf-8').hex().upper()))


if __name__ == '__main__':
    what, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    {'wmf': make_wmf, 'dibs': make_dibs, 'codecs': make_codecs}[what](out)
