"""What the destreak module's tests share: the module from the build tree
(PYTHONPATH, set by ctest), destreak-cli to hold it to, and the star fields
and file writers of the command-line tests (tests/cli/deep_fixtures.py)."""

import os
import subprocess
import sys

import cv2
import numpy as np
import pytest
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
import deep_fixtures as fx  # noqa: E402,F401

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")


def run_cli(*args, cwd=None):
    done = subprocess.run([CLI, "-q", *map(str, args)], cwd=cwd, capture_output=True, text=True)
    return done


def field(h, w, channels, dtype, trail=(5, 3), seed=1, stars=40):
    """A star field as a camera sums it, in the range of `dtype` (floats in
    0 .. 1)."""
    dtype = np.dtype(dtype)
    full = float(np.iinfo(dtype).max) if dtype.kind in "ui" else 1.0
    img = fx.star_field(h, w, channels, trail=trail, stars=stars, full=full, seed=seed)
    img = img if dtype.kind == "f" else np.round(img)
    out = img.astype(dtype)
    return out[:, :, 0] if channels == 1 else out


# --- files as other tools write and read them ---------------------------------

def write_cv2(path, img):
    """TIFF or PNG by OpenCV (blue first on disk, so swapped); float TIFF
    uncompressed (OpenCV's default for it is LogLuv, which is not read)."""
    params = [cv2.IMWRITE_TIFF_COMPRESSION, 1] if img.dtype.kind == "f" else []
    assert cv2.imwrite(str(path), fx.to_rgb_order(img), params)


def read_cv2(path):
    return fx.to_rgb_order(cv2.imread(str(path), cv2.IMREAD_UNCHANGED))


def write_fits(path, img):
    """FITS by astropy: the array's row 0 is the file's first (bottom) row;
    colour as a (3, H, W) cube."""
    data = np.ascontiguousarray(img.transpose(2, 0, 1)) if img.ndim == 3 else img
    fits.PrimaryHDU(data).writeto(str(path))


def read_fits(path):
    """astropy's array (a cube's planes as channels) in the machine's byte
    order, its row 0 the file's first."""
    with fits.open(str(path)) as f:
        data = f[0].data
        data = data.astype(data.dtype.newbyteorder("="))
    return data.transpose(1, 2, 0) if data.ndim == 3 else data


@pytest.fixture
def folder(tmp_path):
    return tmp_path
