"""destreak-cli on the TIFF sample forms beyond 8 and 16-bit unsigned and
32-bit float: signed and unsigned 32-bit integers and 64-bit floats, grey
and RGB, from two writers (tifffile, uncompressed; libtiff's tiffcp, with
zstd, Deflate or LZW and a predictor, in either byte order). Each result is
read back by tifffile (a zstd or LZW one after tiffcp has inflated it, as
tifffile needs imagecodecs for those): the pixels are the numpy reference's and the
form (type, compression, predictor, byte order) and SMin/SMaxSampleValue
the source's."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
TIFFCP = shutil.which("tiffcp")
H, W = 90, 120
STEPS = [(5, 3), (-2, 7)]


def sky(dtype, channels):
    field = fx.star_field(H, W, channels, stars=25, seed=11)
    if dtype == np.float64:
        return field / 65535.0
    if dtype == np.int32:
        return np.round(field * 65536.0 - 2.0**31).astype(np.int32)  # negative sky, positive stars
    return np.round(field * 65537.0).astype(np.uint32)  # past 2^31: the top bit in use


# name, dtype, channels, tiffcp options (None: tifffile's own file)
CASES = [
    ("i32_grey", np.int32, 1, None),
    ("u32_rgb", np.uint32, 3, None),
    ("f64_grey", np.float64, 1, None),
    ("f64_rgb_planar", np.float64, 3, None),
    ("u32_grey_zstd", np.uint32, 1, ["-c", "zstd:p2"]),
    ("i32_rgb_deflate_big_endian", np.int32, 3, ["-c", "zip:p2", "-B"]),
    ("f64_grey_zstd_float_predictor", np.float64, 1, ["-c", "zstd:p3"]),
    ("f64_rgb_deflate_float_predictor_big_endian", np.float64, 3, ["-c", "zip:p3", "-B"]),
    ("u32_rgb_lzw_tiles", np.uint32, 3, ["-c", "lzw:2", "-t", "-w", "32", "-l", "32"]),
]


def tags(path):
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        return int(page.compression), int(page.predictor), t.byteorder, page.dtype


def sample_range(path):
    with tifffile.TiffFile(path) as t:
        return [t.pages[0].tags[code].value if code in t.pages[0].tags else None for code in (340, 341)]


def pixels(path, folder):
    compression = tags(path)[0]
    if compression not in (1, 8, 32946):  # tifffile inflates only Deflate without imagecodecs
        plain = os.path.join(folder, "plain-" + os.path.basename(path))
        subprocess.run([TIFFCP, "-c", "none", path, plain], check=True, capture_output=True)
        path = plain
    with tifffile.TiffFile(path) as t:
        data = t.asarray()
        if t.pages[0].planarconfig == 2:
            data = data.transpose(1, 2, 0)
    return fx.as_hwc(data)


class TiffForms(unittest.TestCase):
    def test_each_form_read_filtered_and_written_back_in_its_form(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, dtype, channels, options in CASES:
                if options and not TIFFCP:
                    continue  # tiffcp comes with libtiff-tools (tools/install-deps)
                with self.subTest(name):
                    img = sky(dtype, channels)
                    path = os.path.join(folder, name + ".tif")
                    planar = "separate" if "planar" in name else "contig"
                    photometric = "rgb" if channels == 3 else "minisblack"
                    if options:
                        raw = os.path.join(folder, name + ".raw.tif")
                        tifffile.imwrite(raw, img if channels == 3 else img[:, :, 0], photometric=photometric)
                        subprocess.run([TIFFCP, *options, raw, path], check=True, capture_output=True)
                    else:
                        data = img[:, :, 0] if channels == 1 else img.transpose(2, 0, 1) if planar == "separate" else img
                        # SMinSampleValue and SMaxSampleValue in the samples' own type
                        code = {np.int32: "i", np.uint32: "I", np.float64: "d"}[dtype]
                        # one value a sample, the same for all: libtiff holds one
                        ranges = [(340, code, channels, [img.min()] * channels, True),
                                  (341, code, channels, [img.max()] * channels, True)]
                        tifffile.imwrite(path, data, photometric=photometric, planarconfig=planar, extratags=ranges)
                    source = pixels(path, folder)
                    self.assertTrue(np.array_equal(source, img))
                    for x, y in STEPS:
                        out = subprocess.run([CLI, "-q", str(x), str(y), path], capture_output=True, text=True)
                        self.assertEqual(out.returncode, 0, out.stderr)
                        result = os.path.join(folder, f"{name}o{x}_{y}.tif")
                        self.assertEqual(tags(result), tags(path))
                        self.assertEqual(sample_range(result), sample_range(path))
                        got = pixels(result, folder)
                        want = fx.darkest_pass(img.astype(np.float64), x, y, channels).astype(dtype)
                        differ = int((got != want).any(axis=2).sum())
                        self.assertEqual(differ, 0, f"step ({x}, {y}): {differ} pixels differ from the reference")


if __name__ == "__main__":
    unittest.main()
