#!/usr/bin/python3
"""Draws the two editor logos: three stacked wavy strokes glowing from pink to violet-blue on a
transparent ground. Writes NimbusNR_logo_48px.png (62 x 48) and NimbusNR_logo_96px.png (125 x 96)
next to this script. Deterministic; run it again only to change the artwork."""
import os
import struct
import zlib

import numpy as np

PINK = np.array([255.0, 112.0, 196.0])
VIOLET_BLUE = np.array([104.0, 96.0, 255.0])


def render(width, height):
    s = height / 48.0  # artwork is designed at 48 px height
    ss = 4             # supersampling per axis
    ys, xs = np.mgrid[0:height * ss, 0:width * ss].astype(np.float64)
    xs = (xs + 0.5) / ss
    ys = (ys + 0.5) / ss

    core = np.zeros_like(xs)
    glow = np.zeros_like(xs)
    margin = 5.0 * s
    for k, (offset, amp, phase) in enumerate([(-11.0, 4.2, 0.0), (0.0, 6.0, 0.9), (11.0, 4.2, 1.8)]):
        # sample the wave densely and take the distance to the nearest sample
        t = np.linspace(margin, width - margin, 400)
        wy = height / 2 + offset * s + amp * s * np.sin(2 * np.pi * (t - margin) / (width - 2 * margin) * 1.5 + phase)
        # taper the ends so the strokes fade in and out
        d = np.full_like(xs, 1e9)
        for px, py in zip(t[::2], wy[::2]):
            d = np.minimum(d, np.hypot(xs - px, ys - py))
        half = (1.6 if k == 1 else 1.25) * s
        core = np.maximum(core, np.clip(half + 0.5 - d, 0.0, 1.0))
        glow = np.maximum(glow, np.exp(-(d / (3.2 * s)) ** 2) * 0.55)

    edge = np.clip(np.minimum(xs, width - xs) / (6.0 * s), 0.0, 1.0)
    alpha = np.clip(core + glow * (1.0 - core), 0.0, 1.0) * edge
    frac = np.clip(xs / width, 0.0, 1.0)[..., None]
    rgb = PINK * (1.0 - frac) + VIOLET_BLUE * frac
    rgb = rgb + (255.0 - rgb) * 0.12 * core[..., None]  # slightly brighter core
    rgba = np.concatenate([np.clip(rgb, 0, 255), (alpha * 255.0)[..., None]], axis=2)
    rgba = rgba.reshape(height, ss, width, ss, 4).mean(axis=(1, 3))
    return np.round(rgba).astype(np.uint8)


def write_png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for w, h in [(62, 48), (125, 96)]:
        write_png(os.path.join(here, f"NimbusNR_logo_{h}px.png"), render(w, h))
