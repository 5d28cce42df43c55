"""destreak.apply on numpy arrays: the same bytes as destreak-cli on the same
pixels for every sample type and layout, views read where they lie, NaN,
bad input, and the GIL let go during the work."""

import threading
import tracemalloc

import numpy as np
import pytest

import destreak
from conftest import field, fx, read_cv2, read_fits, run_cli, write_cv2, write_fits

H, W = 300, 400  # a crop of a camera frame: big enough for the long steps


# name, file, channels, dtype, step, repeat
CLI_CASES = [
    ("png 8-bit grey", "png", 1, np.uint8, (5, 3), 1),
    ("tiff 8-bit RGB", "tif", 3, np.uint8, (-4, 7), 1),
    ("tiff 16-bit RGB", "tif", 3, np.uint16, (40, -17), 1),
    ("png 16-bit RGBA", "png", 4, np.uint16, (6, 6), 1),
    ("tiff 32-bit float RGB", "tif", 3, np.float32, (5, 3), 2),
    ("fits 8-bit", "fits", 1, np.uint8, (3, -8), 1),
    ("fits 16-bit unsigned (BZERO)", "fits", 1, np.uint16, (5, 3), 1),
    ("fits 16-bit signed", "fits", 1, np.int16, (-17, 40), 1),
    ("fits 32-bit", "fits", 1, np.int32, (9, 2), 3),
    ("fits float32", "fits", 1, np.float32, (5, 3), 1),
    ("fits float64", "fits", 1, np.float64, (2, 0), 1),
    ("fits float32 RGB cube", "fits", 3, np.float32, (7, 4), 1),
    ("fits 16-bit RGB cube", "fits", 3, np.int16, (5, 3), 1),
]


@pytest.mark.parametrize("name,ext,channels,dtype,step,repeat", CLI_CASES, ids=[c[0] for c in CLI_CASES])
def test_same_bytes_as_destreak_cli(folder, name, ext, channels, dtype, step, repeat):
    img = field(H, W, channels, dtype, trail=step if abs(step[0]) < 20 else (9, -4), seed=len(name))
    if np.dtype(dtype) == np.int16:
        img = (img.astype(np.int32) - 16384).astype(np.int16)  # signed values both sides of 0
    src = folder / f"sky.{ext}"
    x, y = step
    if ext == "fits":
        write_fits(src, img)
        done = run_cli("--repeat", repeat, "--", x, y, src)
        assert done.returncode == 0, done.stderr
        # destreak-cli sees a FITS file's first row as the bottom one: astropy's
        # rows flipped (a view, no copy), a cube's planes as channels.
        with_cli = read_fits(done.stdout.strip())
        mine = destreak.apply(read_fits(src)[::-1], x, y, repeat=repeat)[::-1]
    else:
        write_cv2(src, img)
        done = run_cli("--repeat", repeat, "--", x, y, src)
        assert done.returncode == 0, done.stderr
        with_cli = read_cv2(done.stdout.strip())
        mine = destreak.apply(read_cv2(src), x, y, repeat=repeat)
    assert mine.dtype == with_cli.dtype and mine.shape == with_cli.shape
    assert mine.tobytes() == np.ascontiguousarray(with_cli).tobytes()
    assert not np.array_equal(mine, img), "the pass changed nothing: the case shows nothing"


def _views():
    rgb = field(120, 150, 3, np.uint16, seed=3)
    grey = field(120, 150, 1, np.float32, seed=4)
    planes = np.ascontiguousarray(rgb.transpose(2, 0, 1))  # a FITS cube
    return [
        ("crop", rgb[7:101, 13:140]),
        ("every other column", rgb[:, ::2]),
        ("flipped rows", rgb[::-1]),
        ("flipped both", grey[::-1, ::-1]),
        ("transposed", grey.T),
        ("Fortran order", np.asfortranarray(rgb)),
        ("planes as channels", planes.transpose(1, 2, 0)),
        ("channels reversed", rgb[:, :, ::-1]),
        ("broadcast row", np.broadcast_to(grey[40:41], (100, 150))),
        ("big-endian", grey.astype(">f4")),
        ("list of lists", grey[:30, :30].tolist()),
    ]


@pytest.mark.parametrize("name,view", _views(), ids=[v[0] for v in _views()])
def test_views_give_what_their_copy_gives(name, view):
    before = np.array(view, copy=True)
    got = destreak.apply(view, 5, 3)
    want = destreak.apply(np.ascontiguousarray(before), 5, 3)
    np.testing.assert_array_equal(got, want)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(np.asarray(view), before)  # the input is never written
    if isinstance(view, np.ndarray):
        assert not np.shares_memory(got, view)


def test_a_view_is_read_where_it_lies():
    # A FITS cube seen as (H, W, C) and flipped, and a crop with a step: the
    # only new memory is the result's.
    cube = np.zeros((3, 2000, 1500), np.uint16)
    cube[:] = field(2000, 1500, 1, np.uint16, seed=9, stars=200)
    for view in (cube.transpose(1, 2, 0)[::-1], cube.transpose(1, 2, 0)[100:1900:2, 50:1400]):
        tracemalloc.start()
        result = destreak.apply(view, 5, 3)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert result.nbytes <= peak < result.nbytes * 1.05
        assert result.flags.c_contiguous
        np.testing.assert_array_equal(result, destreak.apply(np.ascontiguousarray(view), 5, 3))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_nan_is_never_darkest(dtype):
    rng = np.random.default_rng(5)
    img = rng.uniform(0, 1, (37, 41, 3)).astype(dtype)
    img[rng.uniform(size=(37, 41)) < 0.3] = np.nan        # pixels NaN all through
    img[rng.uniform(size=(37, 41)) < 0.1, 1] = np.nan      # one channel NaN: the level is NaN
    img[10:20, 5:30] = np.nan                              # windows with every sample NaN
    for step in [(5, 3), (-6, 2), (0, 4), (9, 9)]:
        want = fx.darkest_pass(img, *step, 3)
        got = destreak.apply(img, *step)
        assert got.tobytes() == want.tobytes(), step


def test_alpha_does_not_make_a_pixel_brighter():
    img = field(60, 70, 4, np.uint16, seed=6)
    img[:, :, 3] = np.random.default_rng(1).integers(0, 65535, (60, 70))
    assert destreak.apply(img, 4, 2).tobytes() == fx.darkest_pass(img, 4, 2, 3).tobytes()
    grey_alpha = img[:, :, [0, 3]]
    assert destreak.apply(grey_alpha, 4, 2).tobytes() == fx.darkest_pass(grey_alpha, 4, 2, 1).tobytes()


GOOD = np.zeros((20, 30), np.uint16)
BAD_INPUT = [
    ("bool samples", np.zeros((20, 30), bool), (5, 3), {}, TypeError),
    ("int64 samples", np.zeros((20, 30), np.int64), (5, 3), {}, TypeError),
    ("float16 samples", np.zeros((20, 30), np.float16), (5, 3), {}, TypeError),
    ("complex samples", np.zeros((20, 30), complex), (5, 3), {}, TypeError),
    ("object samples", np.array([[None]]), (5, 3), {}, TypeError),
    ("one dimension", np.zeros(30, np.uint16), (5, 3), {}, ValueError),
    ("four dimensions", np.zeros((2, 20, 30, 3), np.uint16), (5, 3), {}, ValueError),
    ("five channels", np.zeros((20, 30, 5), np.uint16), (5, 3), {}, ValueError),
    ("no channel", np.zeros((20, 30, 0), np.uint16), (5, 3), {}, ValueError),
    ("too wide", np.zeros((2, 7001), np.uint8), (5, 3), {}, ValueError),
    ("too high", np.zeros((5001, 2), np.uint8), (5, 3), {}, ValueError),
    ("X = Y = 0", GOOD, (0, 0), {}, ValueError),
    ("X = Y = 0 on no pixel", np.zeros((0, 0), np.uint8), (0, 0), {}, ValueError),
    ("X beyond 32 bits", GOOD, (2 ** 31, 3), {}, ValueError),
    ("X not an integer", GOOD, (5.0, 3), {}, TypeError),
    ("Y a text", GOOD, (5, "3"), {}, TypeError),
    ("repeat 0", GOOD, (5, 3), {"repeat": 0}, ValueError),
    ("negative threads", GOOD, (5, 3), {"threads": -1}, ValueError),
]


@pytest.mark.parametrize("name,array,step,kwargs,error", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_is_a_python_error(name, array, step, kwargs, error):
    with pytest.raises(error):
        destreak.apply(array, *step, **kwargs)


# The star tools on an array: the same bytes as destreak-cli's --star-mask
# and --keep-flux on the same pixels, at the file's own depth.
STAR_CASES = [
    ("tiff 16-bit RGB, star mask", "tif", 3, np.uint16, ("--star-mask",), {"star_mask": True}),
    ("fits float32, keeping flux", "fits", 1, np.float32, ("--star-mask", "--keep-flux"),
     {"star_mask": True, "keep_flux": True}),
]


@pytest.mark.parametrize("name,ext,channels,dtype,options,kwargs", STAR_CASES, ids=[c[0] for c in STAR_CASES])
def test_star_tools_give_destreak_clis_bytes(folder, name, ext, channels, dtype, options, kwargs):
    img = field(H, W, channels, dtype, trail=(5, 3), seed=31)
    src = folder / f"sky.{ext}"
    if ext == "fits":
        write_fits(src, img)
        done = run_cli(*options, "--", 5, 3, src)
        assert done.returncode == 0, done.stderr
        with_cli = read_fits(done.stdout.strip())
        mine = destreak.apply(read_fits(src)[::-1], 5, 3, **kwargs)[::-1]
    else:
        write_cv2(src, img)
        done = run_cli(*options, "--", 5, 3, src)
        assert done.returncode == 0, done.stderr
        with_cli = read_cv2(done.stdout.strip())
        mine = destreak.apply(read_cv2(src), 5, 3, **kwargs)
    assert mine.tobytes() == np.ascontiguousarray(with_cli).tobytes()
    plain = destreak.apply(img if ext != "fits" else read_fits(src)[::-1], 5, 3)
    assert not np.array_equal(mine, plain), "the mask changed nothing: the case shows nothing"


def test_steps_longer_than_the_picture_and_empty_pictures_change_nothing():
    img = field(30, 40, 3, np.uint8, seed=2)
    np.testing.assert_array_equal(destreak.apply(img, 40, -17), img)
    assert destreak.apply(np.zeros((0, 5, 3), np.int32), 5, 3).shape == (0, 5, 3)


def test_the_gil_is_let_go_while_the_pass_runs():
    # While one thread is inside the pass, this one keeps running Python.
    img = field(2000, 3000, 3, np.uint16, seed=8, stars=100)
    started, finished = threading.Event(), threading.Event()
    results = []

    def work():
        started.set()
        results.append(destreak.apply(img, 40, -17, threads=1))
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    spins = 0
    while not finished.is_set():
        spins += 1
    worker.join()
    assert spins > 1000
    assert results[0].shape == img.shape
