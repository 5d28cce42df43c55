"""destreak.estimate, auto, report and apply_file: what destreak-cli
--estimate, --auto, --report and X Y FILE give for the same file."""

import json
import math
import os

import numpy as np
import pytest

import destreak
from conftest import field, read_cv2, read_fits, run_cli, write_cv2, write_fits


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    """A 16-bit RGB frame trailed by (7, 3), as a TIFF file too."""
    img = field(600, 800, 3, np.uint16, trail=(7, 3), seed=31, stars=220)
    path = tmp_path_factory.mktemp("sky") / "sky.tif"
    write_cv2(path, img)
    return img, path


def _as_printed(value):
    """A figure as destreak-cli prints it: fixed, three decimals."""
    return round(value, 3) if isinstance(value, float) else value


def _json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def test_estimate_gives_destreak_clis_figures(sky):
    img, path = sky
    done = run_cli("--estimate", path)
    assert done.returncode == 0, done.stderr
    want = _json_lines(done.stdout)[0]
    got = destreak.estimate(img)
    assert set(got) == set(want) - {"file"}
    for key, value in got.items():
        assert _as_printed(value) == want[key], key
    assert (got["x"], got["y"]) != (0, 0)


def test_auto_chooses_and_applies_destreak_clis_step(sky, tmp_path):
    img, path = sky
    done = run_cli("--auto", "-o", tmp_path, path)
    assert done.returncode == 0, done.stderr
    result = done.stdout.strip().splitlines()[0]
    x, y, out, estimate = destreak.auto(img)
    assert os.path.basename(result) == f"skyo{x}_{y}.tif"
    assert out.tobytes() == read_cv2(result).tobytes()
    assert estimate == destreak.estimate(img)


def test_report_gives_destreak_clis_comparison(sky, tmp_path):
    img, path = sky
    done = run_cli("--report", "-o", tmp_path, "--", 7, 3, path)
    assert done.returncode == 0, done.stderr
    want = _json_lines(done.stdout)[0]
    got = destreak.report(img, destreak.apply(img, 7, 3))
    assert set(got) == set(want) - {"file", "result"}
    for key, value in got.items():
        assert _as_printed(value) == want[key], key
    assert got["matched"] > 10 and got["elongationAfter"] < got["elongationBefore"]


def test_no_stars_is_a_trail_error():
    flat = np.full((200, 300), 1000, np.uint16)
    for call in (destreak.estimate, destreak.auto):
        with pytest.raises(destreak.TrailError):
            call(flat)
    assert issubclass(destreak.TrailError, ValueError)
    nothing = destreak.report(flat, flat)
    assert nothing["matched"] == 0 and nothing["elongationBefore"] is None


# name, extension, writer, reader, options
FILE_CASES = [
    ("tiff", "tif", write_cv2, read_cv2, ()),
    ("fits", "fits", write_fits, read_fits, ()),
    ("png repeated", "png", write_cv2, read_cv2, ("--repeat", "2")),
    ("bmp", "bmp", write_cv2, read_cv2, ()),
    ("bmp star mask", "bmp", write_cv2, read_cv2, ("--star-mask",)),
    ("bmp star mask keeping flux", "bmp", write_cv2, read_cv2, ("--star-mask", "--keep-flux")),
    ("tiff star mask", "tif", write_cv2, read_cv2, ("--star-mask",)),
    ("fits star mask keeping flux", "fits", write_fits, read_fits, ("--star-mask", "--keep-flux")),
]


@pytest.mark.parametrize("name,ext,write,read,options", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_apply_file_writes_destreak_clis_file(tmp_path, name, ext, write, read, options):
    img = field(240, 320, 3, np.uint16 if ext != "bmp" else np.uint8, seed=41)
    src = tmp_path / f"sky.{ext}"
    write(src, img if ext != "fits" else img[:, :, 0])
    (tmp_path / "cli").mkdir()
    done = run_cli("-o", tmp_path / "cli", *options, "--", "+5", "-3", src)
    assert done.returncode == 0, done.stderr
    kwargs = {"repeat": 2 if "--repeat" in options else 1, "star_mask": "--star-mask" in options,
              "keep_flux": "--keep-flux" in options}
    result = destreak.apply_file(src, "+5", "-3", output_dir=tmp_path, **kwargs)
    assert result == str(tmp_path / f"skyo+5_-3.{ext}")
    assert result == destreak.result_path(src, "+5", "-3", tmp_path)
    assert open(result, "rb").read() == open(done.stdout.strip(), "rb").read()
    assert not np.array_equal(read(result), read(src))


def test_apply_file_failures_are_destreak_clis(tmp_path):
    src = tmp_path / "sky.fits"
    write_fits(src, field(60, 80, 1, np.int16))
    with pytest.raises(OSError):
        destreak.apply_file(tmp_path / "missing.tif", 5, 3)
    with pytest.raises(ValueError):
        destreak.apply_file(src, "five", 3)  # destreak-cli's conversion error
    damaged = tmp_path / "damaged.png"
    damaged.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))
    with pytest.raises(ValueError):
        destreak.apply_file(damaged, 5, 3)
    assert sorted(os.listdir(tmp_path)) == ["damaged.png", "sky.fits"]


def test_the_astropy_example_gives_destreak_clis_pixels_and_keeps_the_header(tmp_path):
    from astropy.io import fits

    src = tmp_path / "m31.fits"
    hdu = fits.PrimaryHDU(field(300, 400, 3, np.float32, seed=51).transpose(2, 0, 1).copy())
    hdu.header["OBJECT"] = "M31"
    hdu.writeto(src)
    done = run_cli("--", 5, 3, src)
    assert done.returncode == 0, done.stderr

    # README, "From Python": a cube's planes as channels, rows flipped.
    data, header = fits.getdata(src, header=True)
    result = destreak.apply(data.transpose(1, 2, 0)[::-1], 5, 3)[::-1]
    fits.writeto(tmp_path / "mine.fits", result.transpose(2, 0, 1), header)

    with fits.open(tmp_path / "mine.fits") as mine, fits.open(done.stdout.strip()) as theirs:
        assert mine[0].header["OBJECT"] == "M31"
        np.testing.assert_array_equal(mine[0].data, theirs[0].data)


def _turning_field(h, w, stars, seed):
    """A 16-bit RGB sky whose trails turn across the frame, as an alt-az
    mount's field rotation draws them: each star drifts along its circle
    about a point above the top edge, by 3 px near it to 14 px far from it,
    its light summed along the arc."""
    rng = np.random.default_rng(seed)
    full = 65535.0
    sky = np.full((h, w), 0.04 * full) + rng.normal(0, 0.004 * full, (h, w))
    cx, cy = w / 2, -0.6 * w
    r_min, r_max = -cy, math.hypot(w / 2, h - cy)
    for _ in range(stars):
        x0, y0 = rng.uniform(10, w - 10), rng.uniform(10, h - 10)
        r = math.hypot(x0 - cx, y0 - cy)
        length = 3 + 11 * (r - r_min) / (r_max - r_min)
        tangent = math.atan2(y0 - cy, x0 - cx) + math.pi / 2
        tx, ty = length * math.cos(tangent), length * math.sin(tangent)
        flux, sigma = rng.uniform(0.3, 3.0) * full * 4, rng.uniform(0.9, 1.3)
        reach = int(length / 2) + 7
        xa, xb = max(0, int(x0) - reach), min(w, int(x0) + reach + 1)
        ya, yb = max(0, int(y0) - reach), min(h, int(y0) + reach + 1)
        yy, xx = np.mgrid[ya:yb, xa:xb].astype(np.float64)
        for s in range(24):
            f = s / 23 - 0.5
            sky[ya:yb, xa:xb] += flux / 24 / (2 * math.pi * sigma ** 2) * np.exp(
                -((xx - x0 - f * tx) ** 2 + (yy - y0 - f * ty) ** 2) / (2 * sigma ** 2))
    tint = [1.0, 0.93, 0.85]
    return np.round(np.clip(np.stack([sky * t for t in tint], axis=2), 0, full)).astype(np.uint16)


@pytest.fixture(scope="module")
def turning(tmp_path_factory):
    img = _turning_field(700, 900, 600, seed=61)
    path = tmp_path_factory.mktemp("turning") / "turning.tif"
    write_cv2(path, img)
    return img, path


def test_estimate_with_the_field_gives_destreak_clis_map(turning):
    img, path = turning
    done = run_cli("--estimate", "--field", path)
    assert done.returncode == 0, done.stderr
    want = _json_lines(done.stdout)[0]
    got = destreak.estimate(img, field=True)
    assert set(got) == set(want) - {"file"}
    for key, value in got.items():
        assert _as_printed(value) == want[key], key
    assert got["field"] == "varying"
    assert set(destreak.estimate(img)) == set(got) - {"field", "fieldReason", "map"}


@pytest.mark.parametrize("options", [(), ("--keep-flux",)], ids=["plain", "keeping flux"])
def test_apply_map_gives_destreak_clis_pixels(turning, tmp_path, options):
    img, path = turning
    field_map = destreak.estimate(img, field=True)["map"]
    map_file = tmp_path / "turning.json"
    map_file.write_text(json.dumps(field_map))
    done = run_cli("--map", map_file, "-o", tmp_path, *options, path)
    assert done.returncode == 0, done.stderr
    mine = destreak.apply_map(img, field_map, keep_flux="--keep-flux" in options)
    assert mine.tobytes() == read_cv2(done.stdout.strip()).tobytes()
    before = destreak.report(img, mine)
    assert before["elongationAfter"] < before["elongationBefore"] - 0.4


def test_apply_map_refuses_a_map_of_another_picture(turning):
    img, _ = turning
    field_map = dict(destreak.estimate(img, field=True)["map"], widthPx=901)
    with pytest.raises(ValueError, match="901"):
        destreak.apply_map(img, field_map)
    with pytest.raises(ValueError, match="unknown key"):
        destreak.apply_map(img, dict(field_map, widthPx=900, colour=1))
