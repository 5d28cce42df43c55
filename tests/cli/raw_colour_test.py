"""destreak-cli on raw colour frames (a one-shot-colour camera's Bayer
mosaic): a camera-like field whose sky has B/R = 2.5, its stars trailed
by summing their light along the step, mosaicked and written as a 16-bit
FITS file (astropy) with BAYERPAT and as TIFF files (tifffile) with the
CFA tags: TIFF/EP's, DNG's (CFAPlaneColor, CFALayout) or a camera's EXIF
CFAPattern (its two SHORTs in the file's order or big-endian). Each result is the darkest pass run on each 2 x 2 phase as a
picture of its own along the halved step (the numpy transcription of
deep_fixtures on each phase plane), so that after a superpixel debayer
the sky keeps its colour balance. Patterns that are not understood are
refused by name with nothing written; the star tools refuse a mosaic."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import tifffile
from astropy.io import fits

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402
import tiff_directories as td  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
W, H = 322, 241  # an odd height: the phases differ in size, and a flip of the rows shifts the phase
SKY = {"R": 1200.0, "G": 1900.0, "B": 3000.0}  # B / R = 2.5
TIFF_CODES = {"R": 0, "G": 1, "B": 2}


def camera_scene(trail, seed=4):
    """Red, green and blue light of a trailed star field on a coloured sky,
    with shot noise, in data-array order."""
    stars = fx.star_field(H, W, 1, trail=trail, stars=70, full=20000.0, seed=seed, background=0, noise=0)[:, :, 0]
    rng = np.random.default_rng(seed)
    scene = {}
    for colour, tint in zip("RGB", (1.0, 0.95, 0.8)):
        light = SKY[colour] + stars * tint
        scene[colour] = np.clip(np.round(light + rng.normal(0, 1, light.shape) * np.sqrt(light)), 0, 65535)
    return scene


def colour_map(pattern, xoff, yoff, from_first_row):
    """The colour letter of each data-array pixel: the pattern's cell
    ((x + XBAYROFF) mod 2, (r + YBAYROFF) mod 2), r counted from the first
    stored row, or from the last one when the pattern is given for the
    bottom-up reading."""
    s, x = np.mgrid[0:H, 0:W]
    r = s if from_first_row else H - 1 - s
    cells = np.array(list(pattern)).reshape(2, 2)
    return cells[(r + yoff) % 2, (x + xoff) % 2]


def mosaic(scene, colours):
    out = np.zeros((H, W))
    for c in "RGB":
        out[colours == c] = scene[c][colours == c]
    return out.astype(np.uint16)


def phase_step(v):
    return (v + 1) // 2 if v >= 0 else -((-v + 1) // 2)


def phase_reference(picture, x, y):
    """The pass on each phase plane of a picture (row 0 at the top)."""
    out = picture.astype(np.float64).copy()
    for py in (0, 1):
        for px in (0, 1):
            plane = out[py::2, px::2][:, :, None].copy()
            out[py::2, px::2] = fx.darkest_pass(plane, phase_step(x), phase_step(y), 1)[:, :, 0]
    return out


def sky_blue_over_red(data, colours):
    """Superpixel debayer: each aligned 2 x 2 block's red and blue; the sky's
    ratio as the ratio of their medians."""
    h, w = H // 2 * 2, W // 2 * 2
    blocks = lambda a: a[:h, :w].reshape(h // 2, 2, w // 2, 2).transpose(0, 2, 1, 3).reshape(h // 2, w // 2, 4)
    values, names = blocks(data.astype(np.float64)), blocks(colours)
    red = (values * (names == "R")).sum(axis=2)
    blue = (values * (names == "B")).sum(axis=2)
    return np.median(blue) / np.median(red)


def run_cli(*args):
    return subprocess.run([CLI, "-q", *args], capture_output=True, text=True)


class Frame:
    """One raw frame: how it is written and how its rows are seen."""

    def __init__(self, name, suffix, pattern="RGGB", xoff=0, yoff=0, roworder=None, photometric=32803, checksum=False,
                 tags="tiffep", layout=1, byteorder="<"):
        self.name, self.suffix, self.pattern = name, suffix, pattern
        self.xoff, self.yoff, self.roworder, self.photometric = xoff, yoff, roworder, photometric
        self.checksum = checksum
        # TIFF: "tiffep" (CFARepeatPatternDim, CFAPattern), "dng" (those with
        # CFAPlaneColor and CFALayout), "exif" (EXIF CFAPattern, SHORTs in
        # the file's order), "exif_big" (its SHORTs big-endian)
        self.tags, self.layout, self.byteorder = tags, layout, byteorder

    # FITS shows the data array's first row at the bottom unless ROWORDER
    # says TOP-DOWN; TIFF (orientation top-left) at the top.
    def bottom_up(self):
        return self.suffix == ".fits" and self.roworder != "TOP-DOWN"

    def colours(self):
        return colour_map(self.pattern, self.xoff, self.yoff, self.roworder != "BOTTOM-UP")

    def write(self, folder, data, pattern_text=None):
        path = os.path.join(folder, self.name + self.suffix)
        if self.suffix == ".fits":
            hdu = fits.PrimaryHDU(data)
            hdu.header["BAYERPAT"] = (pattern_text or self.pattern, "colour filter array of the sensor")
            if self.xoff:
                hdu.header["XBAYROFF"] = self.xoff
            if self.yoff:
                hdu.header["YBAYROFF"] = self.yoff
            if self.roworder:
                hdu.header["ROWORDER"] = self.roworder
            hdu.writeto(path, checksum=self.checksum)
        else:
            if pattern_text == "XTRANS":
                dims, codes = (6, 6), [1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1] * 2
            else:
                dims, codes = (2, 2), [TIFF_CODES[c] for c in (pattern_text or self.pattern)]
            if self.tags in ("exif", "exif_big"):
                shorts = struct.pack((">" if self.tags == "exif_big" else self.byteorder) + "HH", dims[1], dims[0])
                tifffile.imwrite(path, data, photometric=self.photometric, byteorder=self.byteorder,
                                 extratags=[(td.EXIF_POINTER, "I", 1, 0, True)])
                td.append_directories(path, {td.EXIF_POINTER: [(0xA302, 7, shorts + bytes(codes)),
                                                               (0x829A, 5, (1, 30))]})
                return path
            extratags = [(33421, "H", 2, dims, True)]
            if self.tags == "dng":
                # Blue, green, red planes: the pattern's values index them.
                planes = [2, 1, 0]
                codes = [planes.index(c) for c in codes]
                extratags += [(50710, "B", 3, planes, True), (50711, "H", 1, self.layout, True)]
            extratags.append((33422, "B", len(codes), codes, True))
            tifffile.imwrite(path, data, photometric=self.photometric, byteorder=self.byteorder, extratags=extratags)
        return path

    def read(self, path):
        if self.suffix == ".fits":
            with fits.open(path) as f:
                return f[0].data.astype(np.float64), f[0].header.copy()
        with tifffile.TiffFile(path) as t:
            page = t.pages[0]
            tags = {k: page.tags[k].value for k in (262, 33421, 33422, 50710, 50711) if k in page.tags}
            pixels = page.asarray().astype(np.float64)
        exif = td.sub_directories(path)[0]
        if exif:
            tags["exif"] = exif
        return pixels, tags


FRAMES = [
    Frame("fits_rggb", ".fits"),
    # CHECKSUM: the whole-picture schedule instead of the bands.
    Frame("fits_checksum", ".fits", checksum=True),
    # Each of these moves the colours by one pixel against the stored rows
    # or columns.
    Frame("fits_bottom_up", ".fits", pattern="GBRG", roworder="BOTTOM-UP"),
    Frame("fits_top_down", ".fits", pattern="BGGR", roworder="TOP-DOWN"),
    Frame("fits_xbayroff", ".fits", xoff=1),
    Frame("fits_ybayroff_bottom_up", ".fits", pattern="GRBG", yoff=1, roworder="BOTTOM-UP"),
    Frame("tiff_cfa", ".tif"),
    Frame("tiff_grey_with_cfa_tags", ".tif", pattern="GRBG", photometric="minisblack"),
    Frame("tiff_dng_plane_colours", ".tif", pattern="BGGR", tags="dng", byteorder=">"),
    Frame("tiff_exif_pattern", ".tif", pattern="GBRG", photometric="minisblack", tags="exif"),
    Frame("tiff_exif_pattern_big_endian", ".tif", pattern="GRBG", photometric="minisblack", tags="exif", byteorder=">"),
    Frame("tiff_exif_pattern_big_shorts", ".tif", pattern="BGGR", tags="exif_big"),
]


class RawColourFrames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_each_phase_is_filtered_apart_and_the_sky_keeps_its_colour(self):
        for step in [(5, 3), (-4, 7)]:
            scene = camera_scene(step)
            folder = tempfile.mkdtemp(dir=self.dir.name)
            for frame in FRAMES:
                with self.subTest(frame=frame.name, step=step):
                    colours = frame.colours()
                    data = mosaic(scene, colours)
                    path = frame.write(folder, data)
                    out = run_cli(str(step[0]), str(step[1]), path)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    result, meta = frame.read(f"{os.path.splitext(path)[0]}o{step[0]}_{step[1]}{frame.suffix}")
                    source, _ = frame.read(path)
                    picture = source[::-1] if frame.bottom_up() else source
                    want = phase_reference(picture, *step)
                    want = want[::-1] if frame.bottom_up() else want
                    before, after = sky_blue_over_red(source, colours), sky_blue_over_red(result, colours)
                    self.assertAlmostEqual(before, 2.5, delta=0.05)
                    self.assertLess(abs(after / before - 1), 0.02, f"sky B/R {before:.3f} became {after:.3f}")
                    differ = int((result != want).sum())
                    self.assertEqual(differ, 0, f"{differ} pixels differ from the phase-by-phase reference")
                    # Still a mosaic, described as the source was.
                    if frame.suffix == ".fits":
                        self.assertEqual(meta["BAYERPAT"], frame.pattern)
                        self.assertEqual(meta.get("XBAYROFF", 0), frame.xoff)
                        self.assertEqual(meta.get("ROWORDER"), frame.roworder)
                    else:
                        source_meta = frame.read(path)[1]
                        self.assertEqual(int(meta[262]), 32803 if frame.photometric == 32803 else 1)
                        for tag in (33421, 33422, 50710, 50711, "exif"):
                            self.assertEqual(meta.get(tag) is None, source_meta.get(tag) is None, tag)
                            if tag in source_meta:
                                self.assertEqual(np.array(meta[tag]).tolist() if tag != "exif" else meta[tag],
                                                 np.array(source_meta[tag]).tolist() if tag != "exif"
                                                 else source_meta[tag], tag)

    def test_patterns_not_understood_are_refused_by_name(self):
        data = mosaic(camera_scene((5, 3)), colour_map("RGGB", 0, 0, True))
        cases = [(".fits", "CYGM", "pattern 'CYGM'"), (".fits", "RGB", "pattern 'RGB'"),
                 (".fits", "XTRANS", "pattern 'XTRANS'"),
                 (".tif", "XTRANS", "pattern 6 x 6 'GGRGGBGGBGGRBRGRBGGGRGGBGGBGGRBRGRBG'"),
                 (".tif", "XTRANS", "pattern 6 x 6 'GGRGGBGGBGGRBRGRBGGGRGGBGGBGGRBRGRBG'", {"tags": "exif"}),
                 (".tif", "RGGB", "pattern 2 x 2 'RGGB' in CFA layout 2", {"tags": "dng", "layout": 2})]
        for suffix, text, named, *options in cases:
            with self.subTest(suffix=suffix, pattern=text, options=options):
                folder = tempfile.mkdtemp(dir=self.dir.name)
                path = Frame("unknown", suffix, **(options[0] if options else {})).write(folder, data, pattern_text=text)
                out = run_cli("5", "3", path)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn("raw colour mosaic of " + named, out.stderr)
                self.assertEqual(os.listdir(folder), [os.path.basename(path)])

    def test_exif_pattern_of_an_rgb_picture_is_only_a_note(self):
        # A camera's developed picture keeps the sensor's pattern in EXIF:
        # it is filtered as RGB, as before.
        img = np.round(fx.star_field(60, 80, 3, stars=12, seed=3)).astype(np.uint16)
        path = os.path.join(self.dir.name, "rgb.tif")
        tifffile.imwrite(path, img, photometric="rgb", extratags=[(td.EXIF_POINTER, "I", 1, 0, True)])
        td.append_directories(path, {td.EXIF_POINTER: [(0xA302, 7, struct.pack("<HH", 2, 2) + bytes([0, 1, 1, 2]))]})
        out = run_cli("5", "3", path)
        self.assertEqual(out.returncode, 0, out.stderr)
        got = tifffile.imread(os.path.join(self.dir.name, "rgbo5_3.tif"))
        want = fx.darkest_pass(img.astype(np.float64), 5, 3, 3).astype(np.uint16)
        self.assertEqual(int((got != want).sum()), 0)

    def test_star_tools_refuse_a_mosaic(self):
        path = Frame("raw", ".fits").write(self.dir.name, mosaic(camera_scene((5, 3)), colour_map("RGGB", 0, 0, True)))
        for args in (["--estimate"], ["--estimate", "--field"], ["--estimate", "--map-out", os.path.join(self.dir.name, "map.json")], ["--auto"],
                     ["--report", "5", "3"], ["--star-mask", "5", "3"]):
            with self.subTest(args=args):
                out = run_cli(*args, path)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn("is a raw colour mosaic", out.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)), ["raw.fits"])


if __name__ == "__main__":
    unittest.main()
