"""Writes the seed files of the TIFF, PNG and FITS fuzz targets (and of the
codec tests, which read them too): small pictures of every form the readers
take, made by independent tools. Run from the repository's root with
Debian's python3 (python3-opencv, python3-astropy, python3-tifffile,
imagemagick):

    /usr/bin/python3 codecs/fuzz/make_deep_seeds.py
"""

import os
import struct
import subprocess
import tempfile
import zlib

import cv2
import numpy as np
import tifffile
from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 9, 7
rng = np.random.default_rng(2026)


def out(kind, name):
    folder = os.path.join(HERE, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def magick(raw_kind, depth, img, target, *options):
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        img.astype(np.uint8 if depth == 8 else "<u2").tofile(raw.name)
        subprocess.run(["convert", "-size", f"{W}x{H}", "-depth", str(depth), "-endian", "LSB",
                        f"{raw_kind}:{raw.name}", *options, target], check=True)


def u(depth, *shape):
    return rng.integers(0, 256 if depth == 8 else 65536, (H, W, *shape)).astype(np.uint16 if depth == 16 else np.uint8)


cv2.imwrite(out("tiff_read", "rgb16_lzw.tif"), u(16, 3))
cv2.imwrite(out("tiff_read", "grey8_none.tif"), u(8), [cv2.IMWRITE_TIFF_COMPRESSION, 1])
cv2.imwrite(out("tiff_read", "float_grey.tif"), rng.normal(0, 1, (H, W)).astype(np.float32))
cv2.imwrite(out("tiff_read", "float_rgb.tif"), rng.normal(0, 1, (H, W, 3)).astype(np.float32),
            [cv2.IMWRITE_TIFF_COMPRESSION, 1])
magick("rgba", 8, u(8, 4), out("tiff_read", "rgba8_packbits_planes.tif"), "-compress", "RLE", "-interlace", "plane")
magick("gray", 16, u(16), out("tiff_read", "grey16_zip_tiles.tif"), "-compress", "Zip",
       "-define", "tiff:tile-geometry=16x16")
magick("rgb", 16, u(16, 3), out("tiff_read", "rgb16_be_predictor.tif"), "-compress", "LZW",
       "-define", "tiff:predictor=2", "-endian", "MSB", "-density", "72")

cv2.imwrite(out("png_read", "rgb16.png"), u(16, 3))
cv2.imwrite(out("png_read", "rgba16.png"), u(16, 4))
cv2.imwrite(out("png_read", "grey8.png"), u(8))
magick("rgb", 8, (u(8, 3) // 64) * 85, out("png_read", "palette.png"), "-colors", "8", "-set", "comment", "seed")
magick("gray", 8, (u(8) // 16) * 17, out("png_read", "grey4.png"), "-define", "png:bit-depth=4",
       "-define", "png:color-type=0")
magick("rgb", 8, u(8, 3), out("png_read", "rgb8_interlaced.png"), "-interlace", "PNG")
subprocess.run(["convert", out("png_read", "rgb8_interlaced.png"), "-colorspace", "gray", "-alpha", "set",
                "-define", "png:color-type=4", out("png_read", "grey_alpha.png")], check=True)
subprocess.run(["convert", out("png_read", "rgb8_interlaced.png"), "-colors", "6", "-transparent", "black",
                "PNG8:" + out("png_read", "palette_trns.png")], check=True)


# ImageMagick drops tRNS above when no colour is transparent: a palette with
# translucent entries in use, its chunks written by hand.
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


with open(out("png_read", "palette_alpha.png"), "wb") as f:
    rows = b"".join(b"\0" + bytes((x * 3 + y * 5) % 5 for x in range(W)) for y in range(H))
    f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 0))
            + png_chunk(b"PLTE", bytes([10, 10, 12, 20, 20, 24, 40, 40, 44, 90, 90, 100, 200, 200, 210]))
            + png_chunk(b"tRNS", bytes([0, 64, 128]))
            + png_chunk(b"tEXt", b"Comment\0palette with transparency")
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def fits_seed(name, data, **cards):
    h = fits.PrimaryHDU(data)
    for k, v in cards.items():
        h.header[k] = v
    h.writeto(out("fits_read", name), overwrite=True, checksum=name.startswith("sum"))


fits_seed("u16.fits", u(16), OBJECT="M42")
fits_seed("sum_f32_nan.fits", np.where(rng.random((H, W)) < 0.2, np.nan, rng.normal(0, 1, (H, W))).astype(np.float32))
fits_seed("f32_topdown.fits", rng.normal(0, 1, (H, W)).astype(np.float32), ROWORDER="TOP-DOWN")
fits_seed("i16_rgb.fits", rng.integers(-30000, 30000, (3, H, W)).astype(np.int16))
fits_seed("i32.fits", rng.integers(-2**31, 2**31 - 1, (H, W)).astype(np.int32))
fits_seed("f64_rgb.fits", rng.normal(0, 1, (3, H, W)))
fits_seed("u8.fits", u(8))
fits.HDUList([fits.PrimaryHDU(u(16)), fits.ImageHDU(np.arange(6, dtype=np.int16))]).writeto(
    out("fits_read", "with_extension.fits"), overwrite=True)

# Raw colour frames (python3-tifffile): a Bayer mosaic placed by its offsets
# and row order, and a TIFF with the CFA photometric interpretation and
# TIFF/EP's pattern tags.
fits_seed("u16_bayer.fits", u(16), BAYERPAT="RGGB", XBAYROFF=1, ROWORDER="BOTTOM-UP")
tifffile.imwrite(out("tiff_read", "grey16_cfa.tif"), u(16), photometric=32803,
                 extratags=[(33421, "H", 2, (2, 2), True), (33422, "B", 4, (1, 0, 2, 1), True)])

# The EXIF directory as a camera lays it out (tests/cli/tiff_directories.py),
# copied entry by entry: rationals, a signed one, a tag no table names, the
# Interoperability directory and the camera's CFA pattern; a GPS triple;
# DNG's plane colours beside TIFF/EP's pattern, in a big-endian file.
import sys  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cli"))
import tiff_directories as td  # noqa: E402
path = out("tiff_read", "grey16_exif_dng_be.tif")
tifffile.imwrite(path, u(16), photometric=32803, byteorder=">",
                 extratags=[(33421, "H", 2, (2, 2), True), (33422, "B", 4, (0, 1, 1, 2), True),
                            (50710, "B", 3, (2, 1, 0), True), (50711, "H", 1, 1, True),
                            (td.EXIF_POINTER, "I", 1, 0, True), (td.GPS_POINTER, "I", 1, 0, True)])
td.append_directories(path, {
    td.EXIF_POINTER: [(0x829A, 5, (1, 250)), (0x9204, 10, (-1, 3)), (0xC0DE, 7, b"private"),
                      (0xA302, 7, struct.pack(">HH", 2, 2) + bytes([1, 0, 2, 1]))],
    td.GPS_POINTER: [(0x0002, 5, [(50, 1), (30, 1), (1234, 100)])],
}, interop=[(0x0001, 2, "R98")])
