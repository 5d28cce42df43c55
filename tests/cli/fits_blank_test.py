"""destreak-cli on a 16-bit FITS file (written by astropy) whose BLANK card
marks missing pixels: a blank sample is never the darkest, as a NaN is
not, so no pixel takes the mark, and a pixel whose whole window is blank
keeps it; the streamed run and the whole-picture run (forced by CHECKSUM)
give the same pixels."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
W, H = 61, 43
BLANK = -32768  # stored; with BZERO = 32768 its physical value is 0


def stored_of(path):
    with fits.open(path, do_not_scale_image_data=True) as f:
        return f[0].data.copy(), f[0].header.copy()


class BlankPixels(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(5)
        sky = fx.star_field(H, W, 1, stars=25, seed=3)[:, :, 0]
        physical = np.clip(np.round(sky), 1, 65535).astype(np.uint16)  # 0 is the mark
        missing = rng.random((H, W)) < 0.06
        missing[10:22, 30:42] = True  # wider than every window: such pixels keep the mark
        physical[missing] = 0
        self.missing = missing
        # The data array's first row is the picture's bottom row.
        hdu = fits.PrimaryHDU(physical[::-1])
        hdu.header["BLANK"] = BLANK
        self.plain = os.path.join(self.dir.name, "sky.fits")
        self.summed = os.path.join(self.dir.name, "summed.fits")
        hdu.writeto(self.plain)
        hdu.writeto(self.summed, checksum=True)
        stored, header = stored_of(self.plain)
        self.assertEqual((header["BITPIX"], header["BZERO"], header["BLANK"]), (16, 32768, BLANK))
        self.assertEqual(int((stored == BLANK).sum()), int(missing.sum()))
        self.source = stored[::-1].astype(np.int64)

    def tearDown(self):
        self.dir.cleanup()

    def run_step(self, path, x, y):
        out = subprocess.run([CLI, "-q", str(x), str(y), path], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        stem = os.path.splitext(path)[0]
        return stored_of(f"{stem}o{x}_{y}.fits")[0][::-1].astype(np.int64)

    def test_blank_never_wins_and_stays_where_it_is(self):
        # The pass with the mark as NaN, on physical values.
        physical = np.where(self.source == BLANK, np.nan, self.source + 32768.0)[:, :, None]
        for x, y in [(5, 3), (0, 4), (-9, 2)]:
            with self.subTest(step=(x, y)):
                streamed = self.run_step(self.plain, x, y)
                whole = self.run_step(self.summed, x, y)
                self.assertTrue(np.array_equal(streamed, whole))
                want = fx.darkest_pass(physical, x, y, 1)[:, :, 0]
                want = np.where(np.isnan(want), BLANK, want - 32768).astype(np.int64)
                self.assertTrue(np.array_equal(streamed, want),
                                f"{int((streamed != want).sum())} pixels differ from the reference")
                became = (streamed == BLANK) & ~self.missing
                self.assertFalse(became.any(), f"{int(became.sum())} pixels took the mark")
                d = max(abs(x), abs(y)) // 2
                inner = np.zeros_like(self.missing)
                inner[10 + d:22 - d, 30 + d:42 - d] = True  # every sample blank
                self.assertTrue((streamed[inner] == BLANK).all())
                self.assertGreater(int(((streamed != self.source) & self.missing).sum()), 0)


if __name__ == "__main__":
    unittest.main()
