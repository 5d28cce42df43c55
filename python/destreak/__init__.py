"""Destreak from Python: the darkest-pixel pass of destreak-cli on numpy
arrays and on files, with the same bytes as destreak-cli on the same pixels.

Every pixel away from the edges takes the value of the darkest of 2*d samples
along the step (x, y), d = max(|x|, |y|) // 2; the level of a pixel is the sum
of its colour channels (alpha left out); a NaN level is never the darkest.

Arrays are (H, W) or (H, W, C) with C = 1 .. 4 (grey, grey and alpha, RGB,
RGBA) of uint8, uint16, int16, int32, float32 or float64, row 0 at the top,
at any strides: views are read where they lie, and the result is a new
array. The work runs with the GIL released.

FITS files store their bottom row first, and astropy hands the rows back in
that order: pass ``data[::-1]`` (a view, no copy) and flip the result back to
get what destreak-cli writes for the file::

    from astropy.io import fits
    import destreak
    data, header = fits.getdata("m31.fits", header=True)
    result = destreak.apply(data[::-1], 5, 3)[::-1]
    fits.writeto("m31o5_3.fits", result, header)   # header kept

A colour FITS cube (3, H, W) goes in as ``data.transpose(1, 2, 0)[::-1]``
and its result back as ``result[::-1].transpose(2, 0, 1)``.
"""

import numpy as _np

from . import _destreak
from ._destreak import TrailError

__all__ = ["apply", "apply_map", "estimate", "auto", "report", "apply_file", "result_path", "TrailError"]

_INT32 = (-(2 ** 31), 2 ** 31 - 1)


def _int(name, value, low=_INT32[0], high=_INT32[1]):
    if isinstance(value, bool) or not isinstance(value, (int, _np.integer)):
        raise TypeError(f"destreak: {name} must be an integer, not {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"destreak: {name} = {value} is outside {low} .. {high}")
    return value


def _samples(array):
    """The array as the engine reads it: a numpy array in the machine's byte
    order, aligned (only then is a copy made)."""
    if not isinstance(array, _np.ndarray):
        array = _np.asarray(array)
    if array.dtype.kind in "uif" and not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if not array.flags.aligned or any(s % max(array.itemsize, 1) for s in array.strides):
        array = _np.ascontiguousarray(array)
    return array


def _threads(threads):
    return _int("threads", threads, 0, 4096)


_BAYER = ("RGGB", "BGGR", "GRBG", "GBRG")


def _cfa(cfa):
    """A Bayer pattern's name in capitals, or "" for None."""
    if cfa is None:
        return ""
    if not isinstance(cfa, str):
        raise TypeError(f"destreak: cfa must be a pattern name such as 'RGGB', not {type(cfa).__name__}")
    name = cfa.strip().upper()
    if name not in _BAYER:
        raise ValueError(f"destreak: cfa = {cfa!r} is not a 2 x 2 Bayer pattern (RGGB, BGGR, GRBG or GBRG): "
                         "a mosaic of another pattern cannot be split into its colours")
    return name


def apply(array, x, y, repeat=1, star_mask=False, keep_flux=False, threads=0, cfa=None):
    """The darkest-pixel pass along (x, y), ``repeat`` times, on ``array``.

    Returns a new C-ordered array of the same shape and type; the input,
    whatever its strides (a crop, a flip, a transpose, FITS planes as
    channels, a broadcast), is read where it lies and never written.
    ``threads`` = 0 uses every core. ``star_mask`` writes the pass only on
    the picture's stars (destreak-cli's --star-mask), ``keep_flux`` also
    gives them back their light (--keep-flux), both at the array's own
    depth, with the full scale of its type (floats: their own range).

    ``cfa``: the array is a one-shot-colour camera's raw frame, a Bayer
    mosaic whose top-left 2 x 2 pixels (row 0, the array's first) are of
    that pattern ("RGGB", "BGGR", "GRBG" or "GBRG"). Each of the four
    phases is then filtered as a picture of its own along the step halved
    (rounded half away from zero), so that a pixel only takes the value of
    a pixel of its own colour: what destreak-cli does for a file whose
    header names the pattern. A mosaic is an (H, W) array; ``star_mask``
    and ``keep_flux`` refuse it (a star's shape on a mosaic is the
    pattern's as much as the sky's).

    Raises TypeError for a sample type the codecs do not have, ValueError
    for another shape, x = y = 0, a picture above 7000 x 5000 or another
    pattern, MemoryError when the result cannot be had.
    """
    return _destreak.apply(_samples(array), _int("x", x), _int("y", y), _int("repeat", repeat, 1, 10 ** 6),
                           bool(star_mask), bool(keep_flux), _threads(threads), _cfa(cfa))


def estimate(array, field=False):
    """destreak-cli --estimate's figures for ``array`` as a dict: x, y (the
    step), stars, medianElongation, angleDeg, lengthPx, momentLengthPx,
    coherence, fwhmPx, eccentricity, roundness. With ``field``, as
    --estimate --field: also field ("uniform" or "varying"), fieldReason and
    map, the field map as --map-out's JSON holds it (a dict that
    ``apply_map`` takes back). Raises TrailError when too few stars are
    found."""
    return _destreak.estimate(_samples(array), bool(field))


def apply_map(array, map, repeat=1, star_mask=False, keep_flux=False, threads=0):
    """destreak-cli --map: the darkest-pixel pass along a field map's steps,
    each pixel's blended from its region's and its neighbours', on
    ``array`` (as ``apply`` takes it). ``map`` is a dict as the JSON of
    --map-out holds it (``estimate(array, field=True)["map"]``, edited or
    not), of the array's size. ``star_mask`` and ``keep_flux`` as for
    ``apply``, each star's piece of the mask along the map's step there.

    Raises ValueError for a map that is not one of this picture (what is
    wrong said), and what ``apply`` raises for the array."""
    import json
    text = json.dumps(map)
    return _destreak.apply_map(_samples(array), text, _int("repeat", repeat, 1, 10 ** 6), bool(star_mask),
                               bool(keep_flux), _threads(threads))


def auto(array, threads=0):
    """destreak-cli --auto: the step measured from the stars and tried,
    applied. Returns (x, y, result, estimate). Raises TrailError when the
    trail cannot be measured or no step makes the stars rounder."""
    return _destreak.auto(_samples(array), _threads(threads))


def report(before, after):
    """destreak-cli --report's comparison of the same stars before and
    after a run, as a dict: elongationBefore, elongationAfter, starsBefore,
    starsAfter, matched, medianRatio, fwhmBeforePx, fwhmAfterPx,
    eccentricityBefore, eccentricityAfter, roundnessBefore, roundnessAfter
    (the figures of the matched stars None when no star matched)."""
    return _destreak.report(_samples(before), _samples(after))


def _step_text(name, value):
    if isinstance(value, str):
        return value
    return str(_int(name, value))


def result_path(path, x, y, output_dir=None):
    """The path ``apply_file`` writes for ``path``: ``<name>o<x>_<y>.<ext>``
    beside it, or in ``output_dir``."""
    return _destreak.result_path(str(path), _step_text("x", x), _step_text("y", y), _folder(output_dir))


def _folder(output_dir):
    import os
    return "" if output_dir is None else os.path.abspath(str(output_dir))


def apply_file(path, x, y, repeat=1, star_mask=False, keep_flux=False, output_dir=None, threads=0):
    """destreak-cli x y PATH for one BMP, TIFF, PNG or FITS file: the result
    written in the source's form beside it (or in ``output_dir``), through a
    hidden file renamed into place, never over the source. x and y may be
    texts, as destreak-cli takes them (they name the result). Returns the
    result's path. Raises OSError for a file that cannot be read or written,
    ValueError for a step or a file destreak-cli refuses."""
    import os
    return _destreak.apply_file(os.path.abspath(str(path)), _step_text("x", x), _step_text("y", y),
                                _int("repeat", repeat, 1, 10 ** 6), bool(star_mask), bool(keep_flux),
                                _folder(output_dir), _threads(threads))
