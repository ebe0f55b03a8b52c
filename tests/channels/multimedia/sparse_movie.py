#!/usr/bin/env python3
"""Makes a sparse MP4 past 4 GiB from a small one: the samples are split in
two halves with a hole of HOLE bytes between them (zeros, never written, so
the file takes the clip's room on disk), the chunk offsets rewritten as
64-bit ones, the movie box first or last.

usage: sparse_movie.py CLIP OUT HOLE first|last
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield kind, at, header, size
        at += size


def rewrite(data, start, end, move):
    """The boxes in [start, end) with every stco/co64 rewritten to co64 by move()."""
    out = b""
    for kind, at, header, size in boxes(data, start, end):
        if kind in CONTAINERS:
            body = rewrite(data, at + header, at + size, move)
            out += struct.pack(">I4s", 8 + len(body), kind) + body
        elif kind in (b"stco", b"co64"):
            count = struct.unpack(">I", data[at + 12:at + 16])[0]
            width = 4 if kind == b"stco" else 8
            fmt = ">I" if width == 4 else ">Q"
            offsets = [struct.unpack(fmt, data[at + 16 + i * width:at + 16 + (i + 1) * width])[0] for i in range(count)]
            body = b"\0\0\0\0" + struct.pack(">I", count) + b"".join(struct.pack(">Q", move(o)) for o in offsets)
            out += struct.pack(">I4s", 8 + len(body), b"co64") + body
        else:
            out += data[at:at + size]
    return out


def chunk_offsets(data, start, end, found):
    for kind, at, header, size in boxes(data, start, end):
        if kind in CONTAINERS:
            chunk_offsets(data, at + header, at + size, found)
        elif kind in (b"stco", b"co64"):
            count = struct.unpack(">I", data[at + 12:at + 16])[0]
            width = 4 if kind == b"stco" else 8
            fmt = ">I" if width == 4 else ">Q"
            found += [struct.unpack(fmt, data[at + 16 + i * width:at + 16 + (i + 1) * width])[0] for i in range(count)]


def main():
    clip, out, hole, where = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    data = open(clip, "rb").read()
    top = {kind: (at, header, size) for kind, at, header, size in boxes(data, 0, len(data))}
    ftyp, moov, mdat = top[b"ftyp"], top[b"moov"], top[b"mdat"]
    samples_at, samples_end = mdat[0] + mdat[1], mdat[0] + mdat[2]
    offsets = []
    chunk_offsets(data, moov[0] + moov[1], moov[0] + moov[2], offsets)
    # The second half starts at the first chunk past the middle of the samples.
    split = min(o for o in offsets if o - samples_at >= (samples_end - samples_at) // 2)
    ftyp_bytes = data[ftyp[0]:ftyp[0] + ftyp[2]]
    mdat_header = 16
    mdat_size = mdat_header + (samples_end - samples_at) + hole
    # The movie box's size does not depend on the offsets once they are co64.
    moov_len = 8 + len(rewrite(data, moov[0] + moov[1], moov[0] + moov[2], lambda o: 0))
    samples_new = len(ftyp_bytes) + (moov_len if where == "first" else 0) + mdat_header

    def move(o):
        return samples_new + (o - samples_at) + (hole if o >= split else 0)

    moov_bytes = struct.pack(">I4s", moov_len, b"moov") + rewrite(data, moov[0] + moov[1], moov[0] + moov[2], move)
    assert len(moov_bytes) == moov_len
    with open(out, "wb") as f:
        f.write(ftyp_bytes)
        if where == "first":
            f.write(moov_bytes)
        f.write(struct.pack(">I4sQ", 1, b"mdat", mdat_size))
        f.write(data[samples_at:split])
        f.seek(hole, 1)
        f.write(data[split:samples_end])
        if where == "last":
            f.write(moov_bytes)


if __name__ == "__main__":
    main()
