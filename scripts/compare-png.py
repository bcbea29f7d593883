#!/usr/bin/python3
"""Compares two folders of PNG pictures pixel by pixel.

    python3 scripts/compare-png.py DIR_A DIR_B [--tolerance N]

Both folders must hold the same *.png names (at least one). Pictures named
<set>_fNN.png are grouped by <set>; for each group the largest difference of
any channel (0..255) is reported. Exit status: 0 when every difference is at
most the tolerance (default 2), 1 otherwise, 2 on bad input.
Pictures are read with Pillow (Debian python3-pil) as RGBA.
"""

import os
import re
import sys

from PIL import Image, ImageChops


class PngError(Exception):
    pass


def read_png(path):
    """Answers the picture as RGBA: alpha is compared like any channel."""
    try:
        with Image.open(path) as picture:
            if picture.format != "PNG":
                raise PngError("not a PNG file")
            return picture.convert("RGBA")
    except (OSError, SyntaxError) as e:
        raise PngError(str(e))


def compare(path_a, path_b, tolerance):
    """Answers (largest channel difference, pixels above tolerance, pixel count)."""
    a = read_png(path_a)
    b = read_png(path_b)
    if a.size != b.size:
        raise PngError("sizes differ: %dx%d and %dx%d" % (a.size + b.size))
    channels = ImageChops.difference(a, b).split()
    largest = max(channel.getextrema()[1] for channel in channels)
    # A pixel is above the tolerance when any of its channels is.
    above_mask = None
    for channel in channels:
        over = channel.point(lambda v: 255 if v > tolerance else 0)
        above_mask = over if above_mask is None else ImageChops.lighter(above_mask, over)
    above = above_mask.histogram()[255]
    return largest, above, a.size[0] * a.size[1]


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
