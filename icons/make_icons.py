#!/usr/bin/env python3
"""Draws the Tarravel emblem (a note gem on a lane) and writes every icon file of the program.

Run from anywhere: python3 icons/make_icons.py. Pure Python: PNG via zlib, ICO and ICNS as
containers of PNG images.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for anti-aliasing

TOP = (58, 42, 140)
BOTTOM = (208, 50, 122)
GEM = (255, 179, 0)
WHITE = (255, 255, 255)


def rounded_rect_inside(x, y, radius):
    # Unit square with rounded corners.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and 0 <= x <= 1 and 0 <= y <= 1


def over(dst, color, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


def sample(x, y):
    px = (0.0, 0.0, 0.0, 0.0)
    if not rounded_rect_inside(x, y, 0.22):
        return px
    t = y
    bg = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
    px = over(px, bg, 1.0)
    # The lane: a trapezoid narrowing towards the top.
    if 0.1 <= y <= 0.92:
        half = 0.08 + 0.3 * (y - 0.1) / 0.82
        if abs(x - 0.5) <= half:
            px = over(px, WHITE, 0.16)
            for lane in (-1 / 3, 1 / 3):
                if abs(x - 0.5 - lane * half) <= 0.012:
                    px = over(px, WHITE, 0.35)
    # The gem: a white ring around an amber core.
    d = math.hypot(x - 0.5, y - 0.66)
    if d <= 0.22:
        px = over(px, WHITE, 1.0)
    if d <= 0.155:
        px = over(px, GEM, 1.0)
    if math.hypot(x - 0.46, y - 0.62) <= 0.045:
        px = over(px, WHITE, 0.55)
    return px


def render(size):
    rows = []
    n = SAMPLES
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(n):
                for si in range(n):
                    r, g, b, a = sample((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if acc[3] > 0:
                color = [round(acc[k] / acc[3]) for k in range(3)]
            else:
                color = [0, 0, 0]
            row += bytes(color + [round(a * 255)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    sizes = [16, 24, 32, 48, 64, 128, 256, 512]
    pngs = {size: render(size) for size in sizes}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(s, pngs[s]) for s in (16, 24, 32, 48, 64, 256)]),
        "icon.icns": icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]),
                           (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
