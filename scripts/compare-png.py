#!/usr/bin/env python3
"""Compares two folders of PNG pictures pixel by pixel.

    python3 scripts/compare-png.py DIR_A DIR_B [--tolerance N]

Both folders must hold the same *.png names (at least one). Pictures named
<set>_fNN.png are grouped by <set>; for each group the largest difference of
any channel (0..255) is reported. Exit status: 0 when every difference is at
most the tolerance (default 2), 1 otherwise, 2 on bad input.
Reads 8-bit RGB/RGBA/grey PNGs, any filter, no interlacing: enough for the
pictures the player writes.
"""

import os
import re
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type -> samples per pixel


class PngError(Exception):
    pass


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Answers (width, height, channels, rows) with rows as bytearrays."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file")
    pos = len(SIGNATURE)
    header = None
    idat = []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise PngError("truncated chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise PngError("unsupported format (depth %d, colour type %d, interlace %d)" % (depth, colour, interlace))
    channels = CHANNELS[colour]
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise PngError("bad image data: %s" % e)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise PngError("image data has %d bytes, want %d" % (len(raw), height * (stride + 1)))
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            upper_left = previous[x - channels] if x >= channels else 0
            if kind == 0:
                break
            elif kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                row[x] = (row[x] + paeth(left, up, upper_left)) & 0xFF
            else:
                raise PngError("unknown filter %d in row %d" % (kind, y))
        rows.append(row)
        previous = row
    return width, height, channels, rows


def compare(path_a, path_b, tolerance):
    """Answers (largest channel difference, pixels above tolerance, pixel count)."""
    wa, ha, ca, rows_a = read_png(path_a)
    wb, hb, cb, rows_b = read_png(path_b)
    if (wa, ha, ca) != (wb, hb, cb):
        raise PngError("sizes differ: %dx%dx%d and %dx%dx%d" % (wa, ha, ca, wb, hb, cb))
    largest = 0
    above = 0
    for ra, rb in zip(rows_a, rows_b):
        if ra == rb:
            continue
        for x in range(0, len(ra), ca):
            d = max(abs(ra[x + c] - rb[x + c]) for c in range(ca))
            if d > largest:
                largest = d
            if d > tolerance:
                above += 1
    return largest, above, wa * ha


def main(argv):
    args = list(argv[1:])
    tolerance = 2
    if "--tolerance" in args:
        i = args.index("--tolerance")
        try:
            tolerance = int(args[i + 1])
        except (IndexError, ValueError):
            print("compare-png: --tolerance wants a whole number", file=sys.stderr)
            return 2
        del args[i:i + 2]
    if len(args) != 2:
        print("usage: compare-png.py DIR_A DIR_B [--tolerance N]", file=sys.stderr)
        return 2
    dir_a, dir_b = args
    for d in (dir_a, dir_b):
        if not os.path.isdir(d):
            print("compare-png: %s is not a folder" % d, file=sys.stderr)
            return 2
    names_a = {n for n in os.listdir(dir_a) if n.endswith(".png")}
    names_b = {n for n in os.listdir(dir_b) if n.endswith(".png")}
    if not names_a and not names_b:
        print("compare-png: no pictures in %s or %s" % (dir_a, dir_b), file=sys.stderr)
        return 1
    status = 0
    for name in sorted(names_a ^ names_b):
        print("compare-png: %s is only in %s" % (name, dir_a if name in names_a else dir_b), file=sys.stderr)
        status = 1

    groups = {}  # set -> [largest difference, pixels above tolerance, pictures]
    for name in sorted(names_a & names_b):
        match = re.match(r"(.*)_f\d+\.png$", name)
        group = match.group(1) if match else name[:-4]
        try:
            largest, above, _ = compare(os.path.join(dir_a, name), os.path.join(dir_b, name), tolerance)
        except (OSError, PngError) as e:
            print("compare-png: %s: %s" % (name, e), file=sys.stderr)
            status = 1
            continue
        g = groups.setdefault(group, [0, 0, 0])
        g[0] = max(g[0], largest)
        g[1] += above
        g[2] += 1
        if largest > tolerance:
            print("compare-png: %s differs by up to %d/255 (%d pixels above %d)" % (name, largest, above, tolerance),
                  file=sys.stderr)
            status = 1
    for group, (largest, above, count) in sorted(groups.items()):
        print("compare-png: %-10s %2d pictures, max difference %d/255%s" %
              (group, count, largest, "" if above == 0 else ", %d pixels above %d" % (above, tolerance)))
    if status == 0:
        print("compare-png: every picture matches within %d/255" % tolerance)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
