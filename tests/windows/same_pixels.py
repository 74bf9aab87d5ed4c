#!/usr/bin/env python3
"""Finds the block of PATTERN at (X, Y), W x H, in SCREEN (both binary PPM files, P6) and says
whether the screen shows it pixel for pixel. The pattern's pixels are all different from one
another, so its top-left pixel marks the one place the block can be.

    same_pixels.py SCREEN.ppm PATTERN.ppm X Y W H
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit P6 file")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[i + 1:]


def main():
    screen_path, pattern_path = sys.argv[1:3]
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    sw, sh, screen = read_ppm(screen_path)
    pw, _, pattern = read_ppm(pattern_path)

    def row(data, width, left, top, length):
        start = (top * width + left) * 3
        return data[start:start + length * 3]

    corner = row(pattern, pw, x, y, 1)
    at = -1
    while True:
        at = screen.find(corner, at + 1)
        if at < 0:
            sys.exit(f"the region's first pixel {corner.hex()} is nowhere on the screen")
        if at % 3 == 0:
            break
    left, top = (at // 3) % sw, (at // 3) // sw
    if left + w > sw or top + h > sh:
        sys.exit(f"the region at ({left}, {top}) runs off the screen")
    for r in range(h):
        if row(screen, sw, left, top + r, w) != row(pattern, pw, x, y + r, w):
            sys.exit(f"row {r} of the region differs on the screen (shown at {left}, {top})")
    print(f"the region's {w}x{h} pixels are shown exactly at ({left}, {top})")


main()
