"""Fixtures for the TIFF, PNG and FITS tests, made by independent tools
(OpenCV, ImageMagick, astropy), and an independent reading of what
destreak-cli writes: the pass transcribed in Python, and TIFF tags and PNG
chunks read straight from the bytes."""

import math
import struct
import subprocess
import zlib

import numpy as np


def star_field(h, w, channels, trail=(5, 3), stars=40, full=65535.0, seed=1, background=0.04, noise=0.004):
    """A sky as a camera sums it: background with noise, and stars whose
    light is spread along the trail (a Gaussian image integrated over the
    exposure). Values in 0 .. full, float64. Each star is drawn on the
    patch it can reach."""
    rng = np.random.default_rng(seed)
    sky = np.full((h, w), background * full) + rng.normal(0, noise * full, (h, w))
    tx, ty = trail
    steps = 24
    reach = int(abs(tx) + abs(ty)) // 2 + 6
    for _ in range(stars):
        x0, y0 = rng.uniform(4, w - 4), rng.uniform(4, h - 4)
        flux = rng.uniform(0.2, 3.0) * full * 4
        sigma = rng.uniform(0.8, 1.3)
        xa, xb = max(0, int(x0) - reach), min(w, int(x0) + reach + 1)
        ya, yb = max(0, int(y0) - reach), min(h, int(y0) + reach + 1)
        yy, xx = np.mgrid[ya:yb, xa:xb].astype(np.float64)
        for s in range(steps):
            f = s / (steps - 1) - 0.5
            cx, cy = x0 + f * tx, y0 + f * ty
            sky[ya:yb, xa:xb] += flux / steps / (2 * math.pi * sigma ** 2) * np.exp(
                -((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * sigma ** 2))
    out = np.empty((h, w, channels))
    tint = [1.0, 0.93, 0.85, 1.0]
    for c in range(channels):
        out[:, :, c] = sky * tint[c] if c < 3 else rng.uniform(0.5, 1.0, (h, w)) * full
    return np.clip(out, 0, full)


# --- the pass, transcribed -------------------------------------------------

def _r(n, c):
    return int(round(n / c))  # round half to even, as the FPU does


def darkest_pass(img, x_step, y_step, level_channels):
    """img: (H, W, C) physical values, row 0 at the top. Returns the result
    as a new array of the same type."""
    h, w = img.shape[:2]
    c = max(abs(x_step), abs(y_step))
    d = c // 2
    levels = img[:, :, :level_channels].astype(np.float64).sum(axis=2)
    out = img.copy()
    for x in range(d, w - d):
        for y in range(d, h - d):
            found, m, b = False, 0.0, 1
            for hh in range(-d, d):
                v = levels[y + _r(hh * y_step, c), x + _r(hh * x_step, c)]
                if not math.isnan(v) and (not found or v < m):
                    found, m, b = True, v, hh
            if d >= 1 and not found:
                continue
            cx, cy = x + _r(b * x_step, c), y + _r(b * y_step, c)
            if 0 <= cx < w and 0 <= cy < h:
                out[y, x] = img[cy, cx]
    return out


# --- tools ------------------------------------------------------------------

def magick(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True)


def to_rgb_order(a):
    """OpenCV keeps blue first."""
    if a.ndim == 3 and a.shape[2] >= 3:
        a = a.copy()
        a[:, :, [0, 2]] = a[:, :, [2, 0]]
    return a


def as_hwc(a):
    return a if a.ndim == 3 else a[:, :, None]


# --- TIFF tags and PNG chunks from the bytes ---------------------------------

_TIFF_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8, 17: 8, 18: 8}
_OFFSET_TAGS = {273, 279, 324, 325}  # strip and tile offsets and byte counts


def tiff_tags(path):
    """{tag: (type, values)} of the first directory, offsets left out."""
    data = open(path, "rb").read()
    e = "<" if data[:2] == b"II" else ">"
    big = struct.unpack(e + "H", data[2:4])[0] == 43
    if big:
        off = struct.unpack(e + "Q", data[8:16])[0]
        count = struct.unpack(e + "Q", data[off:off + 8])[0]
        pos, entry, inline = off + 8, 20, 8
    else:
        off = struct.unpack(e + "I", data[4:8])[0]
        count = struct.unpack(e + "H", data[off:off + 2])[0]
        pos, entry, inline = off + 2, 12, 4
    tags = {"byteorder": e, "bigtiff": big}
    for i in range(count):
        p = pos + i * entry
        tag, typ = struct.unpack(e + "HH", data[p:p + 4])
        n = struct.unpack(e + ("Q" if big else "I"), data[p + 4:p + 4 + (8 if big else 4)])[0]
        size = _TIFF_SIZES.get(typ, 1) * n
        vp = p + (12 if big else 8)
        if size > inline:
            vp = struct.unpack(e + ("Q" if big else "I"), data[vp:vp + inline])[0]
        raw = data[vp:vp + size]
        if tag not in _OFFSET_TAGS:
            tags[tag] = (typ, raw)
    return tags


def png_chunks(path):
    """[(type, payload)] but IDAT, with "IDAT" once where the pixels are;
    compressed payloads (zTXt, iCCP, compressed iTXt) decompressed."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8].decode("latin-1")
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == "IDAT":
            if not out or out[-1][0] != "IDAT":
                out.append(("IDAT", b""))
            continue
        if kind in ("zTXt", "iCCP"):
            key, rest = body.split(b"\0", 1)
            body = key + b"\0" + zlib.decompress(rest[1:])
        elif kind == "iTXt":
            key, rest = body.split(b"\0", 1)
            if rest[0] == 1:
                lang, rest2 = rest[2:].split(b"\0", 1)
                tkey, text = rest2.split(b"\0", 1)
                body = key + b"\0" + lang + b"\0" + tkey + b"\0" + zlib.decompress(text)
        out.append((kind, body))
    return out
