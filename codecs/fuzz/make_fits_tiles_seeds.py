"""Writes the seeds of the tile-compressed FITS fuzz target: small pictures
in every algorithm CFITSIO reads, from astropy and fpack, square tiles and
whole-row tiles, one after an empty primary in an image extension. Run from
the repository's root with Debian's python3 (python3-astropy, and fpack
from libcfitsio-bin):

    /usr/bin/python3 codecs/fuzz/make_fits_tiles_seeds.py
"""

import os
import subprocess
import tempfile

import numpy as np
from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "fits_tiles_read")
W, H = 24, 16
rng = np.random.default_rng(2027)


def sky(dtype):
    level = rng.normal(900, 30, (H, W))
    level[5:8, 9:15] += 4000  # a short trail
    return np.clip(level, 0, 30000).astype(dtype) if dtype != np.float32 else (level / 5000).astype(dtype)


def compressed(name, data, algorithm, tile=None, **options):
    hdu = fits.CompImageHDU(data, compression_type=algorithm, tile_shape=tile, **options)
    hdu.header["OBJECT"] = "M42"
    fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(os.path.join(FOLDER, name), overwrite=True)


def fpacked(name, data, *arguments):
    with tempfile.TemporaryDirectory() as scratch:
        plain = os.path.join(scratch, "plain.fits")
        fits.PrimaryHDU(data).writeto(plain)
        subprocess.run(["fpack", *arguments, "-O", os.path.join(FOLDER, name), plain], check=True)


os.makedirs(FOLDER, exist_ok=True)
compressed("rice_u16.fits", sky(np.uint16), "RICE_1")
compressed("gzip1_i32_tiles.fits", sky(np.int32), "GZIP_1", (8, 8))
compressed("gzip2_f32_lossless.fits", sky(np.float32), "GZIP_2", (8, 12), quantize_level=0.0)
compressed("rice_f32_dithered.fits", sky(np.float32), "RICE_1", (4, 24), quantize_method=2)
compressed("hcompress_i16.fits", sky(np.int16), "HCOMPRESS_1", (8, 8))
compressed("plio_u8.fits", sky(np.uint8), "PLIO_1")
fpacked("fpack_rice_i16.fz", sky(np.int16), "-r", "-t", "12,8")
fpacked("fpack_hcompress_smooth.fz", sky(np.int16), "-h", "-s", "2", "-t", "8,8")
fpacked("fpack_f32_q4.fz", sky(np.float32), "-r")
fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(sky(np.uint16))]).writeto(
    os.path.join(FOLDER, "image_extension.fits"), overwrite=True)
