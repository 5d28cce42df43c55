"""destreak.dask: map_overlap gives the whole-array call's bytes, edges and
all; apply_files on a local cluster of worker processes gives destreak-cli's
files, whole even when a worker is killed mid-run, and a re-run writes
nothing."""

import os
import signal
import threading
import time

import dask
import dask.array as da
import numpy as np
import pytest

import destreak
import destreak.dask
from conftest import field, run_cli, write_cv2, write_fits

STEPS = [(5, 3), (40, -17), (-17, 40), (-40, 17), (2, 0), (0, 9), (1, 1), (13, 13)]
CHUNKS = [5, 16, 37]  # all but the last smaller than the long steps' reach (41)


@pytest.fixture(scope="module")
def pictures():
    grey = field(150, 170, 1, np.float32, seed=11, stars=60)
    grey[np.random.default_rng(2).uniform(size=grey.shape) < 0.05] = np.nan
    return {"grey float32 with NaN": grey, "RGB uint16": field(150, 170, 3, np.uint16, seed=12, stars=60)}


@pytest.mark.parametrize("step", STEPS, ids=[f"{x}_{y}" for x, y in STEPS])
def test_map_overlap_equals_the_whole_array_call(pictures, step):
    for name, img in pictures.items():
        whole = destreak.apply(img, *step)
        for chunk in CHUNKS:
            lazy = destreak.dask.apply(da.from_array(img, chunks=chunk), *step)
            got = lazy.compute(scheduler="threads")
            assert got.tobytes() == whole.tobytes(), (name, chunk)
            assert lazy.chunks[:2] == da.from_array(img, chunks=chunk).chunks[:2] or chunk < 41


def test_map_overlap_repeats_and_uneven_chunks(pictures):
    img = pictures["RGB uint16"]
    lazy = destreak.dask.apply(da.from_array(img, chunks=((40, 3, 60, 47), (100, 70), (1, 2))), 9, -4, repeat=3)
    assert lazy.compute(scheduler="threads").tobytes() == destreak.apply(img, 9, -4, repeat=3).tobytes()


def test_map_overlap_refuses_what_apply_refuses():
    with pytest.raises(ValueError):
        destreak.dask.apply(da.zeros((10, 10), dtype=np.uint8), 0, 0)
    with pytest.raises(ValueError):
        destreak.dask.apply(da.zeros(10, dtype=np.uint8), 5, 3)
    with pytest.raises(TypeError):
        destreak.dask.apply(da.zeros((50, 50), dtype=np.int64), 5, 3)


# --- apply_files on a cluster -------------------------------------------------

FILES = 40


def _make_files(folder):
    """40 frames (crops of 600 x 800 of a camera's, 16-bit) as TIFF, FITS and
    a few PNG (slow to encode), and one damaged file."""
    bases = [field(600, 800, 3, np.uint16, seed=20 + k, stars=80) for k in range(2)]
    paths = []
    for k in range(FILES):
        img = np.roll(bases[k % 2], 37 * k, axis=1)
        ext = "png" if k % 8 == 7 else ["tif", "fits"][k % 2]
        path = folder / f"frame{k:02d}.{ext}"
        if ext == "fits":
            write_fits(path, img[:, :, 0])
        else:
            write_cv2(path, img)
        paths.append(str(path))
    damaged = folder / "damaged.tif"
    damaged.write_bytes(open(paths[0], "rb").read()[:5000])
    return paths, str(damaged)


def test_apply_files_on_a_local_cluster(tmp_path):
    from distributed import Client, LocalCluster

    sources, results, by_cli = tmp_path / "in", tmp_path / "out", tmp_path / "cli"
    for d in (sources, results, by_cli):
        d.mkdir()
    paths, damaged = _make_files(sources)
    done = run_cli("-o", by_cli, "--", 5, -3, *paths)
    assert done.returncode == 0, done.stderr

    with dask.config.set({"distributed.worker.daemon": False}), \
            LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                         silence_logs=50) as cluster, Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        outcomes = []
        run = threading.Thread(
            target=lambda: outcomes.extend(
                destreak.dask.apply_files(paths + [damaged], 5, -3, client=client, output_dir=results)))
        run.start()
        # One worker killed as a crash would, while files are still to do.
        deadline = time.monotonic() + 60
        while not any(n.startswith("frame") for n in os.listdir(results)):
            assert run.is_alive() and time.monotonic() < deadline, "no result came"
            time.sleep(0.005)
        os.kill(pids[0], signal.SIGKILL)
        written_at_kill = len(os.listdir(results))
        run.join(timeout=120)
        assert not run.is_alive()
        assert written_at_kill < FILES

        assert [o["file"] for o in outcomes] == paths + [damaged]
        assert "error" in outcomes[-1] and "damaged.tif" not in os.listdir(results)
        for o in outcomes[:-1]:
            assert "error" not in o, o
        # Every result whole: byte for byte destreak-cli's, and no other file.
        assert sorted(os.listdir(results)) == sorted(os.listdir(by_cli))
        for name in os.listdir(by_cli):
            assert (results / name).read_bytes() == (by_cli / name).read_bytes(), name

        # A re-run finds every result there and writes nothing.
        stamps = {n: os.stat(results / n).st_mtime_ns for n in os.listdir(results)}
        again = destreak.dask.apply_files(paths, 5, -3, client=client, output_dir=results)
        assert all(o["skipped"] for o in again)
        assert {n: os.stat(results / n).st_mtime_ns for n in os.listdir(results)} == stamps
        # The same files into another folder are a new run, not the last one's outcomes.
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        again = destreak.dask.apply_files(paths[:3], 5, -3, client=client, output_dir=elsewhere)
        assert [o["result"] for o in again] == [str(elsewhere / n) for n in sorted(os.listdir(elsewhere))]
        assert not any(o["skipped"] for o in again)
