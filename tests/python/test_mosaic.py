"""destreak.apply(..., cfa=PATTERN) on a one-shot-colour camera's raw
frame: the same bytes as destreak-cli on a file whose header names the
pattern (FITS BAYERPAT read top-down, TIFF CFA tags), for each pattern,
odd and even sizes, steps that the halving rounds; never the grey pass's.
Patterns that are not 2 x 2 Bayer, colour arrays and the star tools are
refused."""

import numpy as np
import pytest
import tifffile
from astropy.io import fits

import destreak
from conftest import field, run_cli

CODES = {"R": 0, "G": 1, "B": 2}


def raw_frame(h, w, seed):
    """A trailed star field on a sky of B/R 2.5 seen through a Bayer mosaic:
    each pixel one colour's light (which colour does not change the pass,
    only that the four phases differ)."""
    stars = field(h, w, 1, np.float64, seed=seed) * 20000
    rows, cols = np.mgrid[0:h, 0:w]
    sky = np.select([(rows % 2 == 0) & (cols % 2 == 0), (rows % 2 == 1) & (cols % 2 == 1)], [1200.0, 3000.0], 1900.0)
    return np.round(sky + stars).astype(np.uint16)


# name, how the file is written, pattern, (h, w), step
CASES = [
    ("fits RGGB", "fits", "RGGB", (120, 160), (5, 3)),
    ("fits BGGR odd height", "fits", "BGGR", (121, 160), (-4, 7)),
    ("fits GRBG odd width", "fits", "GRBG", (120, 161), (1, -3)),
    ("tiff GBRG", "tif", "GBRG", (119, 157), (6, 2)),
]


@pytest.mark.parametrize("name,ext,pattern,size,step", CASES, ids=[c[0] for c in CASES])
def test_same_bytes_as_destreak_cli_on_the_file(folder, name, ext, pattern, size, step):
    data = raw_frame(*size, seed=len(name))
    src = folder / f"raw.{ext}"
    if ext == "fits":
        hdu = fits.PrimaryHDU(data)
        hdu.header["BAYERPAT"] = pattern
        hdu.header["ROWORDER"] = "TOP-DOWN"  # the array's row 0 at the top, as destreak.apply sees it
        hdu.writeto(str(src))
    else:
        tifffile.imwrite(src, data, photometric=32803,
                         extratags=[(33421, "H", 2, (2, 2), True), (33422, "B", 4, [CODES[c] for c in pattern], True)])
    done = run_cli(*step, src)
    assert done.returncode == 0, done.stderr
    out = done.stdout.strip()
    with_cli = fits.getdata(out) if ext == "fits" else tifffile.imread(out)
    mine = destreak.apply(data, *step, cfa=pattern.lower())
    assert mine.dtype == data.dtype
    assert mine.tobytes() == np.ascontiguousarray(with_cli.astype(data.dtype)).tobytes()
    assert not np.array_equal(mine, destreak.apply(data, *step)), "the grey pass gives the same: the case shows nothing"


def test_refusals():
    grey = raw_frame(40, 50, seed=1)
    rgb = field(40, 50, 3, np.uint16)
    cases = [
        (lambda: destreak.apply(grey, 5, 3, cfa="XTRANS"), ValueError, "not a 2 x 2 Bayer pattern"),
        (lambda: destreak.apply(grey, 5, 3, cfa="CYGM"), ValueError, "not a 2 x 2 Bayer pattern"),
        (lambda: destreak.apply(grey, 5, 3, cfa=2), TypeError, "cfa must be a pattern name"),
        (lambda: destreak.apply(rgb, 5, 3, cfa="RGGB"), ValueError, "one sample per pixel"),
        (lambda: destreak.apply(grey, 5, 3, cfa="RGGB", star_mask=True), ValueError, "is a raw colour mosaic (RGGB)"),
        (lambda: destreak.apply(grey, 5, 3, cfa="RGGB", keep_flux=True), ValueError, "keep_flux reads only"),
    ]
    for call, error, text in cases:
        with pytest.raises(error, match=None) as caught:
            call()
        assert text in str(caught.value)
