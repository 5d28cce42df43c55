"""destreak-cli keeps a TIFF's EXIF sub-directory (exposure, ISO, aperture,
time, focal length) and its GPS one: a file from tifffile with the EXIF
directory appended by hand as a camera lays it out, run at (5, 3) banded and
(with --report) whole; the result read back by tifffile has every EXIF value
of the source (rationals to libtiff's single precision) and the numpy
reference's pixels. Of two ImageDescriptions, the first alone is written."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
H, W = 90, 120
STEP = (5, 3)

# tag, TIFF type, value: rationals as (numerator, denominator)
EXIF = [
    (0x829A, 5, (1, 250)),                 # ExposureTime
    (0x829D, 5, (28, 10)),                 # FNumber
    (0x8827, 3, 1600),                     # ISOSpeedRatings
    (0x9003, 2, "2026:12:31 23:59:58"),    # DateTimeOriginal
    (0x920A, 5, (135, 1)),                 # FocalLength
]
GPS = [
    (0x0000, 1, bytes([2, 3, 0, 0])),      # GPSVersionID
    (0x0001, 2, "N"),                      # GPSLatitudeRef
]
EXIF_POINTER, GPS_POINTER = 34665, 34853


def ifd_bytes(entries, at):
    """A little-endian classic IFD placed at offset `at`, its values after it."""
    data = b""
    table = struct.pack("<H", len(entries))
    data_at = at + 2 + 12 * len(entries) + 4
    for tag, kind, value in sorted(entries):
        if kind == 5:
            raw, count = struct.pack("<II", *value), 1
        elif kind == 3:
            raw, count = struct.pack("<H", value), 1
        elif kind == 2:
            raw = value.encode() + b"\0"
            count = len(raw)
        else:
            raw, count = value, len(value)
        if len(raw) <= 4:
            table += struct.pack("<HHI", tag, kind, count) + raw.ljust(4, b"\0")
        else:
            table += struct.pack("<HHII", tag, kind, count, data_at + len(data))
            data += raw + b"\0" * (len(raw) % 2)
    return table + b"\0\0\0\0" + data


def make_source(path, img):
    """tifffile writes the picture with placeholder pointers; the EXIF and
    GPS directories are appended and the pointers set to them."""
    tifffile.imwrite(path, img[:, :, 0], photometric="minisblack",
                     extratags=[(EXIF_POINTER, "I", 1, 0, True), (GPS_POINTER, "I", 1, 0, True)])
    with open(path, "r+b") as f:
        first = struct.unpack("<I", f.read(8)[4:])[0]
        f.seek(first)
        count = struct.unpack("<H", f.read(2))[0]
        where = {}
        for i in range(count):
            entry = first + 2 + 12 * i
            f.seek(entry)
            where[struct.unpack("<H", f.read(2))[0]] = entry + 8
        for code, entries in ((EXIF_POINTER, EXIF), (GPS_POINTER, GPS)):
            end = f.seek(0, 2)
            end += end % 2
            f.seek(end)
            f.write(ifd_bytes(entries, end))
            f.seek(where[code])
            f.write(struct.pack("<I", end))


def value_of(kind, value):
    if kind == 5:
        return Fraction(*value)
    if kind == 1 and isinstance(value, bytes):
        return tuple(value)
    return value


def read_back(path):
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        exif = page.tags[EXIF_POINTER].value
        gps = page.tags[GPS_POINTER].value
        return exif, gps, page.asarray()


class TiffExif(unittest.TestCase):
    def test_exif_and_gps_kept_banded_and_whole(self):
        img = np.round(fx.star_field(H, W, 1, stars=25, seed=5)).astype(np.uint16)
        want = fx.darkest_pass(img.astype(np.float64), *STEP, 1).astype(np.uint16)[:, :, 0]
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "exif.tif")
            make_source(source, img)
            for schedule, options in (("banded", []), ("whole", ["--report"])):
                with self.subTest(schedule):
                    out = subprocess.run([CLI, "-q", *options, str(STEP[0]), str(STEP[1]), source],
                                         capture_output=True, text=True)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    exif, gps, got = read_back(os.path.join(folder, "exifo5_3.tif"))
                    names = {code: tifffile.TIFF.TAGS.get(code) for code, _, _ in EXIF + GPS}
                    for code, kind, value in EXIF:
                        have = exif.get(names[code] or code)
                        if kind == 5:
                            # libtiff 4.5 holds EXIF rationals in single precision
                            self.assertAlmostEqual(float(Fraction(*have)) / float(value_of(kind, value)), 1.0,
                                                   delta=1e-7, msg=names[code])
                        else:
                            self.assertEqual(have, value_of(kind, value), names[code])
                    for code, kind, value in GPS:
                        have = gps.get(tifffile.TIFF.GPS_TAGS.get(code, code))
                        self.assertEqual(tuple(have) if kind == 1 else have, value_of(kind, value), code)
                    differ = int((got != want).sum())
                    self.assertEqual(differ, 0, f"{differ} pixels differ from the reference")

    def test_second_description_dropped_first_kept(self):
        # Two entries of one tag: libtiff reads the first; the result has
        # that one alone, a directory every reader takes the same way.
        img = np.round(fx.star_field(40, 50, 1, stars=5, seed=2)).astype(np.uint16)[:, :, 0]
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "two.tif")
            tifffile.imwrite(source, img, description="M42, 30 s", metadata=None,
                             extratags=[(270, "s", 0, "second text", True)])
            out = subprocess.run([CLI, "-q", "5", "3", source], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            with tifffile.TiffFile(os.path.join(folder, "twoo5_3.tif")) as t:
                texts = [tag.value for tag in t.pages[0].tags.values() if tag.code == 270]
            self.assertEqual(texts, ["M42, 30 s"])


if __name__ == "__main__":
    unittest.main()
