"""destreak-cli keeps a TIFF's EXIF sub-directory (exposure, ISO, aperture,
time, focal length, a tag no table names, the Interoperability directory)
and its GPS one, entry by entry: a file from tifffile, in either byte
order, with the directories appended by hand as a camera lays them out,
run at (5, 3) banded and (with --report) whole; the result's directories,
read from its bytes, hold every entry of the source with its type, count
and value bytes (rationals with their own numerators and denominators),
tifffile reads the same values, and the pixels are the numpy reference's.
Of two ImageDescriptions, the first alone is written."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402
import tiff_directories as td  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
H, W = 90, 120
STEP = (5, 3)

# tag, TIFF type, value: rationals as (numerator, denominator)
EXIF = [
    (0x829A, 5, (1, 250)),                 # ExposureTime
    (0x829D, 5, (28, 10)),                 # FNumber: not reduced
    (0x8827, 3, 1600),                     # ISOSpeedRatings
    (0x9003, 2, "2026:12:31 23:59:58"),    # DateTimeOriginal
    (0x9204, 10, (-1, 3)),                 # ExposureBiasValue, signed
    (0x920A, 5, (135, 1)),                 # FocalLength
    (0xA433, 2, "Sky-Watcher"),            # LensMake
    (0xC0DE, 7, b"private \x01\x02"),      # a tag no table names
]
INTEROP = [
    (0x0001, 2, "R98"),                    # InteroperabilityIndex
    (0x0002, 7, b"0100"),                  # InteroperabilityVersion
]
GPS = [
    (0x0000, 1, bytes([2, 3, 0, 0])),      # GPSVersionID
    (0x0001, 2, "N"),                      # GPSLatitudeRef
    (0x0002, 5, [(50, 1), (30, 1), (1234, 100)]),   # GPSLatitude
    (0x0004, 5, [(4, 1), (21, 1), (5678, 1000)]),   # GPSLongitude
    (0x0006, 5, (25003, 10)),              # GPSAltitude
]


def make_source(path, img, byteorder):
    """tifffile writes the picture with placeholder pointers; the EXIF
    (with its Interoperability directory) and GPS directories are appended
    and the pointers set to them."""
    tifffile.imwrite(path, img[:, :, 0], photometric="minisblack", byteorder=byteorder,
                     extratags=[(td.EXIF_POINTER, "I", 1, 0, True), (td.GPS_POINTER, "I", 1, 0, True)])
    td.append_directories(path, {td.EXIF_POINTER: EXIF, td.GPS_POINTER: GPS}, interop=INTEROP)


def read_back(path):
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        return page.tags[td.EXIF_POINTER].value, page.tags[td.GPS_POINTER].value, page.asarray()


class TiffExif(unittest.TestCase):
    def test_exif_and_gps_kept_entry_by_entry_banded_and_whole(self):
        img = np.round(fx.star_field(H, W, 1, stars=25, seed=5)).astype(np.uint16)
        want = fx.darkest_pass(img.astype(np.float64), *STEP, 1).astype(np.uint16)[:, :, 0]
        for byteorder in ("<", ">"):
            with tempfile.TemporaryDirectory() as folder:
                source = os.path.join(folder, "exif.tif")
                make_source(source, img, byteorder)
                have_exif, have_gps, have_interop, _ = td.sub_directories(source)
                self.assertEqual(len(have_interop), len(INTEROP), "the fixture's Interoperability directory")
                for schedule, options in (("banded", []), ("whole", ["--report"])):
                    with self.subTest(byteorder=byteorder, schedule=schedule):
                        out = subprocess.run([CLI, "-q", *options, str(STEP[0]), str(STEP[1]), source],
                                             capture_output=True, text=True)
                        self.assertEqual(out.returncode, 0, out.stderr)
                        result = os.path.join(folder, "exifo5_3.tif")
                        exif, gps, interop, order = td.sub_directories(result)
                        self.assertEqual(order, byteorder)
                        exif.pop(td.INTEROP_POINTER)  # an offset: where the directory now lies
                        have = dict(have_exif)
                        have.pop(td.INTEROP_POINTER)
                        self.assertEqual(exif, have)
                        self.assertEqual(gps, have_gps)
                        self.assertEqual(interop, have_interop)
                        # tifffile, another reader, sees the exact fractions.
                        tiff_exif, tiff_gps, got = read_back(result)
                        self.assertEqual(tuple(tiff_exif["ExposureTime"]), (1, 250))
                        self.assertEqual(tuple(tiff_exif["FNumber"]), (28, 10))
                        self.assertEqual(tuple(tiff_exif["ExposureBiasValue"]), (-1, 3))
                        self.assertEqual(tuple(tiff_gps["GPSLatitude"]), (50, 1, 30, 1, 1234, 100))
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
