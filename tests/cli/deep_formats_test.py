"""destreak-cli on TIFF, PNG and FITS files made by independent tools: the
result equals the pass (transcribed in deep_fixtures.py) applied to the
picture as that tool wrote it, read back by the same tool, and the written
file has the source's form: TIFF tags, PNG chunks and FITS cards."""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
W, H = 61, 43  # odd sizes, so no row or plane is a neat multiple of anything


def run_cli(*args, cwd):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True)


class Case:
    def __init__(self, name, make, read, level_channels, step=(5, 3)):
        self.name, self.make, self.read, self.level_channels, self.step = name, make, read, level_channels, step


def cv2_read(path):
    return fx.as_hwc(fx.to_rgb_order(cv2.imread(path, cv2.IMREAD_UNCHANGED)))


def magick_read(depth, channels):
    """Reads through ImageMagick into raw samples (8 or 16-bit)."""
    dtype = np.uint8 if depth == 8 else np.uint16

    def raw(path, *how):
        out = subprocess.run(["convert", path, *how[:-1], "-depth", str(depth), "-endian", "LSB", how[-1]],
                             check=True, capture_output=True).stdout
        return np.frombuffer(out, dtype=dtype)

    def read(path):
        if channels == 2:  # grey and alpha, one at a time
            return np.stack([raw(path, "-alpha", "off", "gray:-").reshape(H, W),
                             raw(path, "-alpha", "extract", "gray:-").reshape(H, W)], axis=2)
        mapping = {1: "gray", 3: "rgb", 4: "rgba"}[channels]
        return raw(path, mapping + ":-").reshape(H, W, channels)
    return read


def write_raw(folder, img, depth):
    path = os.path.join(folder, "pixels.raw")
    img.astype(np.uint8 if depth == 8 else "<u2").tofile(path)
    return path


def field(channels, full, dtype, seed):
    return np.round(fx.star_field(H, W, channels, full=full, seed=seed)).astype(dtype)


def magick_file(name, channels, depth, *options, seed=1, levels=None, prefix="", notes=()):
    """Samples written raw, then made into `name` by ImageMagick with a
    resolution, a comment and `options`; `levels` keeps few values, so that
    a palette or a low bit depth can hold them."""
    mapping = {1: "gray", 3: "rgb", 4: "rgba"}[channels]

    def make(folder):
        img = field(channels, 255 if depth == 8 else 65535, np.uint8 if depth == 8 else np.uint16, seed)
        if levels:
            img = (img // (256 // levels)) * (255 // (levels - 1))
        raw = write_raw(folder, img, depth)
        out = os.path.join(folder, name)
        fx.magick("-size", f"{W}x{H}", "-depth", str(depth), "-endian", "LSB", f"{mapping}:{raw}", *notes,
                  *options, prefix + out)
        return out
    return make


def magick_tiff(channels, depth, *options):
    return magick_file("sky.tif", channels, depth, *options, seed=1, notes=(
        "-density", "300", "-units", "PixelsPerInch", "-set", "comment", "M42, 20 x 30 s"))


def magick_png(channels, depth, *options, levels=None, prefix=""):
    return magick_file("sky.png", channels, depth, *options, seed=3, levels=levels, prefix=prefix, notes=(
        "-set", "comment", "M31 in two hours", "-density", "118", "-units", "PixelsPerCentimeter"))


def cv2_file(name, img, *params):
    def make(folder):
        out = os.path.join(folder, name)
        cv2.imwrite(out, fx.to_rgb_order(img), list(params))
        return out
    return make


def fits_file(data, header_cards=(), checksum=False, extension=False, top_down=False):
    def make(folder):
        hdu = fits.PrimaryHDU(data)
        for key, value, comment in header_cards:
            hdu.header[key] = (value, comment)
        hdu.header["COMMENT"] = "Stacked from 24 subframes"
        hdu.header["HISTORY"] = "Calibrated with master dark and flat"
        if top_down:
            hdu.header["ROWORDER"] = ("TOP-DOWN", "order of the rows in the data array")
        hdus = [hdu]
        if extension:
            hdus.append(fits.ImageHDU(np.arange(12, dtype=np.int16).reshape(3, 4), name="MASK"))
        out = os.path.join(folder, "sky.fits")
        fits.HDUList(hdus).writeto(out, checksum=checksum)
        return out
    return make


def fits_read(path):
    """Physical values in picture order (row 0 at the top), channels last."""
    with fits.open(path) as f:
        data = f[0].data.astype(np.float64) * 1  # physical, scaled by astropy
        top_down = str(f[0].header.get("ROWORDER", "")).strip() == "TOP-DOWN"
    if data.ndim == 3:
        data = np.moveaxis(data, 0, 2)
    else:
        data = data[:, :, None]
    return data if top_down else data[::-1]


CARDS = [("OBJECT", "M42", "target"), ("EXPTIME", 30.0, "[s] exposure"), ("DATE-OBS", "2026-12-01T22:14:05", ""),
         ("INSTRUME", "ZWO ASI2600MM", ""), ("GAIN", 100, ""), ("CCD-TEMP", -10.0, "[C]")]

rng = np.random.default_rng(7)
sky16 = field(1, 65535, np.uint16, 11)[:, :, 0]
skyf = fx.star_field(H, W, 1, full=1.0, seed=12)[:, :, 0].astype(np.float32)
skyf[5:9, 10:20] = np.nan   # a masked satellite trail
skyf[30, :] = np.nan
rgbf = fx.star_field(H, W, 3, full=1.0, seed=13).astype(np.float32)
rgbf[20:22, 30:33, 1] = np.nan

CASES = [
    Case("tiff 16-bit RGB uncompressed", magick_tiff(3, 16, "-compress", "None"), magick_read(16, 3), 3),
    Case("tiff 16-bit RGB LZW predictor big-endian", magick_tiff(3, 16, "-compress", "LZW", "-define",
         "tiff:predictor=2", "-endian", "MSB"), magick_read(16, 3), 3, (2, 4)),
    Case("tiff 16-bit grey deflate tiles", magick_tiff(1, 16, "-compress", "Zip", "-define",
         "tiff:tile-geometry=32x16"), magick_read(16, 1), 1, (4, -4)),
    Case("tiff 8-bit RGBA packbits planes", magick_tiff(4, 8, "-compress", "RLE", "-interlace", "plane"),
         magick_read(8, 4), 3, (0, 3)),
    Case("tiff 16-bit RGBA strips", magick_tiff(4, 16, "-compress", "Zip", "-define", "tiff:rows-per-strip=5"),
         magick_read(16, 4), 3, (-3, 5)),
    Case("tiff 32-bit float grey", cv2_file("sky.tif", skyf), cv2_read, 1),
    Case("tiff 32-bit float RGB", cv2_file("sky.tif", rgbf, cv2.IMWRITE_TIFF_COMPRESSION, 1), cv2_read, 3, (2, 4)),
    Case("png 16-bit RGB", cv2_file("sky.png", field(3, 65535, np.uint16, 5)), cv2_read, 3),
    Case("png 16-bit RGBA", cv2_file("sky.png", field(4, 65535, np.uint16, 6)), cv2_read, 3, (4, -4)),
    Case("png 8-bit grey interlaced", magick_png(1, 8, "-interlace", "PNG"), magick_read(8, 1), 1),
    Case("png 8-bit grey+alpha", magick_png(4, 8, "-colorspace", "gray", "-define", "png:color-type=4"),
         magick_read(8, 2), 1, (0, 3)),
    Case("png palette", magick_png(3, 8, "-colors", "12", prefix="PNG8:"),
         magick_read(8, 3), 3),
    Case("png 4-bit grey", magick_png(1, 8, "-define", "png:bit-depth=4", "-define", "png:color-type=0", levels=16),
         magick_read(8, 1), 1, (2, 4)),
    Case("fits 16-bit BZERO 32768 with checksums", fits_file(sky16, CARDS, checksum=True), fits_read, 1),
    Case("fits float NaN bottom-up", fits_file(skyf, CARDS), fits_read, 1, (2, 4)),
    Case("fits float NaN TOP-DOWN", fits_file(skyf, CARDS, top_down=True), fits_read, 1, (2, 4)),
    Case("fits float RGB planes", fits_file(np.moveaxis(rgbf, 2, 0).copy(), CARDS), fits_read, 3, (-5, 3)),
    Case("fits int16 RGB", fits_file(np.moveaxis(field(3, 30000, np.int16, 8), 2, 0).copy()), fits_read, 3),
    Case("fits int32 grey with an extension", fits_file(field(1, 2.0e9, np.int32, 9)[:, :, 0], CARDS, extension=True),
         fits_read, 1, (4, -4)),
    Case("fits float64 grey", fits_file(fx.star_field(H, W, 1, full=5000.0, seed=10)[:, :, 0]), fits_read, 1),
    Case("fits 8-bit grey", fits_file(field(1, 255, np.uint8, 14)[:, :, 0]), fits_read, 1, (0, 3)),
]


def fits_cards(path):
    # A checksum's value and the time in its comment ("HDU checksum updated
    # 2026-12-22T12:23:58") are the writer's own: the result is written a
    # moment after its source.
    def comment(c):
        if c.keyword not in ("CHECKSUM", "DATASUM"):
            return c.comment
        return re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", "<time>", c.comment)
    with fits.open(path) as f:
        return [(c.keyword, None if c.keyword in ("CHECKSUM", "DATASUM") else str(c.value), comment(c))
                for c in f[0].header.cards]


class DeepFormats(unittest.TestCase):
    maxDiff = None
    def test_result_is_the_pass_in_the_source_form(self):
        for case in CASES:
            with self.subTest(case.name), tempfile.TemporaryDirectory() as folder:
                src = case.make(folder)
                x, y = case.step
                done = run_cli(str(x), str(y), src, cwd=folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                ext = os.path.splitext(src)[1]
                result = os.path.join(folder, f"sky{'o'}{x}_{y}{ext}")
                self.assertEqual(done.stdout.strip(), result)
                before, after = case.read(src), case.read(result)
                want = fx.darkest_pass(before.astype(np.float64), x, y, case.level_channels)
                self.assertEqual(after.dtype, before.dtype)
                np.testing.assert_array_equal(after.astype(np.float64), want)
                if ext == ".tif":
                    self.assertEqual(fx.tiff_tags(result), fx.tiff_tags(src))
                elif ext == ".png":
                    self.assertEqual(fx.png_chunks(result), fx.png_chunks(src))
                else:
                    self.assertEqual(fits_cards(result), fits_cards(src) + [
                        ("HISTORY", f"destreak-cli 0.2: darkest-pixel pass along ({x}, {y})", "")])
                    with fits.open(result, checksum=True) as f, fits.open(src) as g:  # raises on a stale checksum
                        self.assertEqual(len(f), len(g))
                        if len(f) > 1:
                            np.testing.assert_array_equal(f[1].data, g[1].data)

    def test_eight_bit_rgb_gives_what_the_bmp_path_gives(self):
        img = field(3, 255, np.uint8, 21)
        for name, params in (("sky.tif", []), ("sky.png", [])):
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                cv2_file(name, img, *params)(folder)
                cv2_file("sky.bmp", img)(folder)
                done = run_cli("5", "3", name, "sky.bmp", cwd=folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                ext = os.path.splitext(name)[1]
                np.testing.assert_array_equal(cv2_read(os.path.join(folder, "skyo5_3" + ext)),
                                              cv2_read(os.path.join(folder, "skyo5_3.bmp")))

    def test_two_inputs_never_share_one_result(self):
        # Two folders' sky.tif into one --output-dir: the first result stays.
        with tempfile.TemporaryDirectory() as folder:
            for sub, seed in (("a", 3), ("b", 4), ("out", None), ("alone", None)):
                os.mkdir(os.path.join(folder, sub))
                if seed is not None:
                    cv2_file("sky.tif", field(3, 65535, np.uint16, seed))(os.path.join(folder, sub))
            self.assertEqual(run_cli("-o", "alone", "5", "3", "a/sky.tif", cwd=folder).returncode, 0)
            done = run_cli("-o", "out", "5", "3", "a/sky.tif", "b/sky.tif", cwd=folder)
            self.assertEqual(done.returncode, 1)
            result = os.path.join(folder, "out", "skyo5_3.tif")
            self.assertEqual(done.stdout, result + "\n")
            self.assertEqual(done.stderr, f"b/sky.tif: The result {result} is also the result of a/sky.tif "
                                          "in this run, so nothing was written.\n")
            with open(result, "rb") as got, open(os.path.join(folder, "alone", "skyo5_3.tif"), "rb") as want:
                self.assertEqual(got.read(), want.read())

    def test_estimate_auto_and_report_read_deep_files(self):
        # A 16-bit RGB TIFF and a float FITS of one sky trailed along (6, 3).
        sky = fx.star_field(300, 420, 3, trail=(6, 3), stars=160, full=65535.0, seed=31)
        with tempfile.TemporaryDirectory() as folder:
            cv2_file("trailed.tif", np.round(sky).astype(np.uint16))(folder)
            fits_file((sky[:, :, 1] / 65535.0).astype(np.float32)[::-1].copy())(folder)
            os.rename(os.path.join(folder, "sky.fits"), os.path.join(folder, "trailed.fits"))
            done = run_cli("--estimate", "trailed.tif", "trailed.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            for line in done.stdout.splitlines():
                e = json.loads(line)
                self.assertGreaterEqual(e["stars"], 30, line)
                self.assertLess(abs(e["angleDeg"] - math.degrees(math.atan2(3, 6))), 12, line)
                self.assertGreater(e["medianElongation"], 1.4, line)
            done = run_cli("--auto", "--report", "trailed.tif", "trailed.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.splitlines()
            self.assertEqual(len(lines), 4, done.stdout)
            for path, line in zip(lines[0::2], lines[1::2]):
                report = json.loads(line)
                self.assertEqual(report["result"], path)
                self.assertTrue(os.path.exists(path))
                self.assertLess(report["elongationAfter"], report["elongationBefore"], line)

    def test_estimate_gives_widths_in_arcseconds_when_the_header_has_the_optics(self):
        # 530 mm and 3.76 um pixels: 1.463 arcseconds a pixel.
        sky = fx.star_field(300, 420, 3, trail=(6, 3), stars=160, full=65535.0, seed=31)
        data = (sky[:, :, 1] / 65535.0).astype(np.float32)[::-1].copy()
        with tempfile.TemporaryDirectory() as folder:
            fits_file(data, header_cards=[("FOCALLEN", 530.0, "mm"), ("XPIXSZ", 3.76, "um")])(folder)
            os.rename(os.path.join(folder, "sky.fits"), os.path.join(folder, "optics.fits"))
            fits_file(data)(folder)
            done = run_cli("--estimate", "optics.fits", "sky.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            optics, plain = (json.loads(line) for line in done.stdout.splitlines())
            self.assertAlmostEqual(optics["pixelScaleArcsec"], 206.265 * 3.76 / 530, places=3)
            self.assertAlmostEqual(optics["fwhmArcsec"], optics["fwhmPx"] * optics["pixelScaleArcsec"], delta=0.002)
            self.assertGreater(optics["fwhmPx"], 1)
            self.assertNotIn("fwhmArcsec", plain)
            # The same with the field's keys, and after a run: the report's
            # widths in arcseconds too, its existing keys first and in order.
            done = run_cli("--estimate", "--field", "optics.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertAlmostEqual(json.loads(done.stdout)["pixelScaleArcsec"], optics["pixelScaleArcsec"], places=3)
            done = run_cli("--auto", "--report", "optics.fits", "sky.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            with_optics, without = (json.loads(line) for line in done.stdout.splitlines()[1::2])
            self.assertEqual(list(with_optics)[: len(without)], list(without))
            self.assertEqual(list(with_optics)[len(without):], ["pixelScaleArcsec", "fwhmBeforeArcsec", "fwhmAfterArcsec"])
            for when in ("Before", "After"):
                self.assertAlmostEqual(with_optics["fwhm%sArcsec" % when],
                                       with_optics["fwhm%sPx" % when] * with_optics["pixelScaleArcsec"], delta=0.002)
            # --pixel-scale stands for any header's, and is refused where
            # nothing is printed.
            done = run_cli("--estimate", "--pixel-scale", "2.5", "optics.fits", "sky.fits", cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            for line in done.stdout.splitlines():
                self.assertEqual(json.loads(line)["pixelScaleArcsec"], 2.5, line)
            for args, says in ((("--auto", "--pixel-scale=2.5"), "--pixel-scale needs --estimate or --report"),
                               (("3", "0", "--pixel-scale=2.5"), "--pixel-scale needs --estimate or --report"),
                               (("--estimate", "--pixel-scale=0"), "--pixel-scale needs a positive number"),
                               (("--estimate", "--pixel-scale=1,5"), "--pixel-scale needs a positive number")):
                done = run_cli(*args, "sky.fits", cwd=folder)
                self.assertEqual(done.returncode, 2, args)
                self.assertIn(says, done.stderr, args)

    def test_star_tools_keep_a_linear_frames_noise(self):
        # Sky at 2 % of full scale, noise at 1/1000 of it: below one step of
        # 8 bits, so only a reading at the file's own depth measures it.
        sky = fx.star_field(360, 480, 3, trail=(8, 4), stars=220, full=65535.0, seed=47, background=0.02,
                            noise=0.001)
        want = 8  # the trail's extent along its larger coordinate
        with tempfile.TemporaryDirectory() as folder:
            cv2_file("linear.tif", np.round(sky).astype(np.uint16))(folder)
            cv2_file("linear.png", np.round(sky).astype(np.uint16))(folder)
            fits_file((sky[:, :, 1] / 65535.0).astype(np.float32)[::-1].copy())(folder)
            os.rename(os.path.join(folder, "sky.fits"), os.path.join(folder, "linear.fits"))
            names = ["linear.tif", "linear.png", "linear.fits"]
            done = run_cli("--estimate", *names, cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.splitlines()
            self.assertEqual(len(lines), 3, done.stdout)
            for line in lines:
                e = json.loads(line)
                self.assertLessEqual(abs(max(abs(e["x"]), abs(e["y"])) - want), 1, line)
                self.assertLess(abs(e["angleDeg"] - math.degrees(math.atan2(4, 8))), 3, line)
            done = run_cli("--auto", "--report", *names, cwd=folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            for line in done.stdout.splitlines()[1::2]:
                report = json.loads(line)
                self.assertLess(report["elongationAfter"], 0.8 * report["elongationBefore"], line)
            # The mask leaves the sky away from the stars as it was; the
            # stars still come out rounder.
            for option in ("--star-mask", "--keep-flux"):
                done = run_cli(option, "--report", "8", "4", *names, cwd=folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.splitlines()
                self.assertEqual(len(lines), 6, done.stdout)
                for name, path, line in zip(names, lines[0::2], lines[1::2]):
                    report = json.loads(line)
                    self.assertLess(report["elongationAfter"], 0.8 * report["elongationBefore"], line)
                    # Only --keep-flux fits stars under full scale, and a
                    # float file has none: its stars' light comes back whole.
                    self.assertEqual("starsFitted" in report, option == "--keep-flux", line)
                    if name.endswith(".fits"):
                        self.assertEqual(report.get("starsFitted", 0), 0, line)
                        continue
                    src, out = cv2_read(os.path.join(folder, name)), cv2_read(path)
                    unchanged = np.mean(np.all(src == out, axis=2))
                    self.assertGreater(unchanged, 0.3, f"{option} {name}")  # a plain run changes almost every pixel


if __name__ == "__main__":
    unittest.main()
