"""destreak-cli on the FITS forms beyond a plain primary picture, from two
writers (astropy and fpack): tile-compressed pictures (.fz, .fits.fz, and a
compressed HDU inside .fits), a picture in the first image extension after
an empty primary, and a one-plane cube. Each result is read by astropy with
its checksums verified; its pixels are the numpy reference's, its form
(algorithm, tiles, HDUs) the source's, every other HDU byte for byte the
source's, and the writer's cards (a mixed-case HIERARCH one among them)
kept as they were."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from astropy.io import fits
from astropy.io.fits.verify import VerifyWarning

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
H, W = 120, 160
STEPS = [(5, 3), (-4, 6)]
FPACK = shutil.which("fpack")


def sky(dtype):
    field = fx.star_field(H, W, 1, stars=30, seed=7)[:, :, 0]
    if np.issubdtype(dtype, np.floating):
        return (field / 65535.0).astype(dtype)
    if dtype == np.uint8:
        return np.round(field / 257.0).astype(dtype)
    if dtype == np.int16:
        return np.round(field / 4.0).astype(dtype)  # PLIO and HCOMPRESS take small integers
    if dtype == np.int32:
        return np.round(field * 3000.0 - 5e7).astype(dtype)  # differences past 16 bits, negative values
    return np.round(field).astype(dtype)


def cards(hdu):
    hdu.header["OBJECT"] = "M 42"
    hdu.header["HIERARCH Focuser Position"] = 12345
    return hdu


def astropy_compressed(path, data, algorithm, tile=None, checksum=False, **options):
    hdu = cards(fits.CompImageHDU(data, compression_type=algorithm, tile_shape=tile, **options))
    fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(path, checksum=checksum)


def fpacked(path, data, *arguments):
    plain = path + ".plain.fits"
    cards(fits.PrimaryHDU(data)).writeto(plain, checksum=True)
    subprocess.run([FPACK, *arguments, "-O", path, plain], check=True, capture_output=True)
    os.remove(plain)


def in_extension(path, data):
    table = fits.BinTableHDU.from_columns([fits.Column(name="FLUX", format="E", array=np.arange(5.0))])
    fits.HDUList([fits.PrimaryHDU(), cards(fits.ImageHDU(data)), table]).writeto(path)


def cube(path, data):
    cards(fits.PrimaryHDU(data[None])).writeto(path, checksum=True)


# name, dtype, writer, the result's algorithm (None: not compressed)
CASES = [
    ("rice_u16.fits.fz", np.uint16, lambda p, d: fpacked(p, d, "-r"), "RICE_1"),
    ("tiled_i16.fz", np.int16, lambda p, d: fpacked(p, d, "-g1", "-t", "32,16"), "GZIP_1"),
    ("hcompress_i16.fz", np.int16, lambda p, d: fpacked(p, d, "-h", "-s", "0"), "HCOMPRESS_1"),
    ("big_tiles_u16.fz", np.uint16, lambda p, d: fpacked(p, d, "-r", "-t", "300,300"), "RICE_1"),  # tiles past the picture
    # Our own tile coder's forms: every Rice width, shuffled GZIP integers,
    # tiles that do not divide the picture.
    ("rice_u8.fits.fz", np.uint8, lambda p, d: fpacked(p, d, "-r", "-t", "48,20"), "RICE_1"),
    ("rice_i32.fits.fz", np.int32, lambda p, d: fpacked(p, d, "-r"), "RICE_1"),
    ("gzip2_i16.fz", np.int16, lambda p, d: fpacked(p, d, "-g2", "-t", "50,50"), "GZIP_2"),
    # fpack quantises floats by default; the result stores them losslessly
    ("quantised_f32.fits.fz", np.float32, lambda p, d: fpacked(p, d, "-r", "-q", "16"), "GZIP_2"),
    ("astropy_rice_u16.fits", np.uint16, lambda p, d: astropy_compressed(p, d, "RICE_1", checksum=True), "RICE_1"),
    ("astropy_gzip2_f32.fits", np.float32,
     lambda p, d: astropy_compressed(p, d, "GZIP_2", (20, 40), quantize_level=0.0), "GZIP_2"),
    ("astropy_hcompress_i16.fz", np.int16, lambda p, d: astropy_compressed(p, d, "HCOMPRESS_1", (40, 40)),
     "HCOMPRESS_1"),
    ("extension_u16.fits", np.uint16, in_extension, None),
    ("extension_f32.fits", np.float32, in_extension, None),
    ("cube_u16.fits", np.uint16, cube, None),
]


def picture_hdu(hdul):
    return next(i for i, h in enumerate(hdul) if h.is_image and h.data is not None)


def spans(path):
    """Each HDU's bytes as stored."""
    with open(path, "rb") as f:
        raw = f.read()
    with fits.open(path, disable_image_compression=True) as hdul:
        out = []
        for i in range(len(hdul)):
            info = hdul.fileinfo(i)
            end = info["datLoc"] + (info["datSpan"] or 0)
            out.append(raw[info["hdrLoc"]:end])
        return out


def data_unit(path, i):
    """The stored bytes of HDU i's data unit (a compressed picture's table
    and heap)."""
    with open(path, "rb") as f:
        raw = f.read()
    with fits.open(path, disable_image_compression=True) as hdul:
        info = hdul.fileinfo(i)
        return raw[info["datLoc"]:info["datLoc"] + info["datSpan"]]


def result_of(path, x, y):
    name = os.path.basename(path)
    stem, ext = (name[:-8], ".fits.fz") if name.endswith(".fits.fz") else os.path.splitext(name)
    return os.path.join(os.path.dirname(path), f"{stem}o{x}_{y}{ext}")


class FitsForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_each_form_read_filtered_and_written_back_in_its_form(self):
        for name, dtype, write, algorithm in CASES:
            if name.startswith(("rice_", "tiled_", "hcompress_", "big_", "quantised_")) and not FPACK:
                continue  # fpack comes with libcfitsio-bin (tools/install-deps)
            with self.subTest(name):
                path = os.path.join(self.dir.name, name)
                write(path, sky(dtype))
                with fits.open(path) as hdul:
                    at = picture_hdu(hdul)
                    source = hdul[at].data.astype(np.float64).reshape(H, W)
                with fits.open(path, disable_image_compression=True) as hdul:
                    source_header = hdul[at].header.copy()
                for x, y in STEPS:
                    out = subprocess.run([CLI, "-q", str(x), str(y), path], capture_output=True, text=True)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    result = result_of(path, x, y)
                    self.check_result(path, result, at, source, source_header, algorithm, dtype, x, y)

    def check_result(self, path, result, at, source, source_header, algorithm, dtype, x, y):
        with warnings.catch_warnings():
            warnings.simplefilter("error", VerifyWarning)  # a wrong CHECKSUM or DATASUM warns
            warnings.simplefilter("ignore", ResourceWarning)
            with fits.open(result, checksum=True) as hdul:
                hdul.verify("exception")
                got = hdul[at].data
                self.assertEqual(got.dtype.newbyteorder("="), np.dtype(dtype))
                if source_header.get("NAXIS", 0) == 3 or source_header.get("ZNAXIS", 0) == 3:
                    self.assertEqual(got.shape, (1, H, W))
                got = got.astype(np.float64).reshape(H, W)
        # Row 0 of the data array is the picture's bottom row.
        want = fx.darkest_pass(source[::-1, :, None], x, y, 1)[::-1, :, 0]
        differ = int((got != want).sum())
        self.assertEqual(differ, 0, f"step ({x}, {y}): {differ} pixels differ from the reference")
        with fits.open(result, disable_image_compression=True) as hdul:
            header = hdul[at].header
            self.assertEqual(header.get("ZCMPTYPE"), algorithm)
            for key in ("ZTILE1", "ZTILE2", "ZBITPIX", "BZERO", "NAXIS3", "ZNAXIS3"):
                self.assertEqual(header.get(key), source_header.get(key), key)
            if algorithm == "GZIP_2" and source_header.get("ZBITPIX", 0) < 0:
                self.assertEqual(header.get("ZQUANTIZ"), "NONE")
            self.assertEqual(header["OBJECT"], "M 42")
            if "ZDATASUM" in source_header:  # the plain picture's sum, of the new pixels
                plain = fits.ImageHDU(fits.getdata(result, at))
                self.assertEqual(int(header["ZDATASUM"]), plain.add_datasum())
            self.assertEqual(header.get("HISTORY")[-1][:12], "destreak-cli")
        with open(result, "rb") as f:
            raw = f.read()
        # fpack upper-cases HIERARCH keywords itself; the others keep theirs.
        with open(path, "rb") as f:
            upper = b"FOCUSER" in f.read()
        hierarch = b"HIERARCH FOCUSER POSITION" if upper else b"HIERARCH Focuser Position"
        self.assertIn(hierarch, raw)
        # funpack 4.2 does not read astropy's compressed pictures, their
        # sources included: CFITSIO checks fpack's.
        if algorithm and FPACK and not os.path.basename(path).startswith("astropy_"):
            self.check_with_cfitsio(result, at, want, header, algorithm)
        before, after = spans(path), spans(result)
        self.assertEqual(len(after), len(before))
        for i, (a, b) in enumerate(zip(before, after)):
            if i != at:
                self.assertEqual(a, b, f"HDU {i} changed")

    def check_with_cfitsio(self, result, at, want, header, algorithm):
        """funpack reads the result's pixels; a Rice result's table and heap
        are, byte for byte, what fpack makes of those pixels with its tiles."""
        plain = result + ".funpacked.fits"
        subprocess.run([FPACK.replace("fpack", "funpack"), "-O", plain, result], check=True, capture_output=True)
        with fits.open(plain) as hdul:
            got = next(h for h in hdul if h.data is not None).data.astype(np.float64).reshape(H, W)
        self.assertEqual(int((got != want).sum()), 0, "funpack reads other pixels")
        if algorithm == "RICE_1":
            again = result + ".fpacked.fits.fz"
            tiles = f"{header['ZTILE1']},{header['ZTILE2']}"
            subprocess.run([FPACK, "-r", "-t", tiles, "-O", again, plain], check=True, capture_output=True)
            self.assertEqual(data_unit(result, at), data_unit(again, 1), "the heap is not fpack's")
            os.remove(again)
        os.remove(plain)

    def test_plio_tiles_are_refused(self):
        # CFITSIO's PLIO decoder is not safe on damaged tiles.
        path = os.path.join(self.dir.name, "mask.fits")
        astropy_compressed(path, sky(np.uint8), "PLIO_1")
        out = subprocess.run([CLI, "-q", "5", "3", path], capture_output=True, text=True)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("FITS files with PLIO_1 tile compression are not supported", out.stderr)
        self.assertFalse(os.path.exists(result_of(path, 5, 3)))

    def test_cut_short_compressed_file_is_refused_as_damaged(self):
        path = os.path.join(self.dir.name, "cut.fits")
        astropy_compressed(path, sky(np.uint16), "RICE_1")
        with open(path, "rb") as f:
            raw = f.read()
        for keep in (len(raw) - 2880, 2880 + 1000):
            with self.subTest(keep=keep):
                with open(path, "wb") as f:
                    f.write(raw[:keep])
                out = subprocess.run([CLI, "-q", "5", "3", path], capture_output=True, text=True)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn("damaged or cut short", out.stderr)
                self.assertFalse(os.path.exists(result_of(path, 5, 3)))


if __name__ == "__main__":
    unittest.main()
