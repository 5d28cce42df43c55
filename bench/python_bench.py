#!/usr/bin/python3
"""Timings of the Python module against the engine and destreak-cli, not part
of the test run:

  1. destreak.apply on a 7000 x 5000 uint16 RGB array against the deep
     pass's own time (bench/deep_pass_timer, same picture size, same
     threads), two calls in two threads against one after the other, and
     the memory apply takes beyond its result;
  2. destreak.dask.apply_files on FILES 16-bit RGB TIFF files with 4 local
     worker processes against destreak-cli over the same files under GNU
     parallel -j 4.

  PYTHONPATH=build/python bench/python_bench.py [BUILD_DIR] [FILES] [W] [H]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc

import numpy as np

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 40
FILE_W = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
FILE_H = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
sys.path.insert(0, os.path.join(BUILD, "python"))
import destreak  # noqa: E402
import destreak.dask  # noqa: E402

CLI = os.path.join(BUILD, "app", "destreak-cli")
TIMER = os.path.join(BUILD, "bench", "deep_pass_timer")
W, H, STEP, RUNS = 7000, 5000, (5, 3), 5


def median_ms(f, runs=RUNS):
    f()  # a first call, as the timer's first runs, takes the memory from the system
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def bench_apply():
    rng = np.random.default_rng(1)
    array = rng.integers(0, 65536, (H, W, 3), dtype=np.uint16)
    for threads in (1, 0):
        mine = median_ms(lambda: destreak.apply(array, *STEP, threads=threads))
        once, fresh = map(float, subprocess.run(
            [TIMER, str(W), str(H), str(STEP[0]), str(STEP[1]), str(RUNS), str(threads)],
            check=True, capture_output=True, text=True).stdout.split())
        label = "1 thread" if threads == 1 else "all cores"
        print(f"apply {W}x{H} uint16 RGB, {label}: destreak.apply {mine:.1f} ms; engine into a fresh result "
              f"{fresh:.1f} ms (ratio {mine / fresh:.3f}), into a result made once {once:.1f} ms "
              f"(ratio {mine / once:.3f})")
    # The GIL let go: two threads, one core each, side by side.
    import threading
    one = lambda: destreak.apply(array, *STEP, threads=1)  # noqa: E731
    after = median_ms(lambda: (one(), one()), runs=3)

    def side_by_side():
        workers = [threading.Thread(target=one) for _ in range(2)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()

    print(f"two calls on one core each: one after the other {after:.0f} ms, in two threads "
          f"{median_ms(side_by_side, runs=3):.0f} ms")
    tracemalloc.start()
    result = destreak.apply(array, *STEP)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print(f"apply memory: peak {peak / 2**20:.1f} MiB for a result of {result.nbytes / 2**20:.1f} MiB")


def bench_files():
    import cv2
    from distributed import Client, LocalCluster

    folder = tempfile.mkdtemp(prefix="destreak-bench-")
    try:
        rng = np.random.default_rng(2)
        base = rng.integers(0, 65536, (FILE_H, FILE_W, 3), dtype=np.uint16)
        paths = []
        for k in range(FILES):
            path = os.path.join(folder, f"frame{k:02d}.tif")
            cv2.imwrite(path, np.roll(base, k, axis=1))
            paths.append(path)
        out_cli = os.path.join(folder, "cli")
        os.mkdir(out_cli)
        dask_s = {}
        with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=50) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("destreak"))  # the module loaded before the clock starts
            # Each task's pass on one core (several workers to a host), and
            # on every core, as destreak-cli's runs are.
            for threads in (1, 0):
                out_dask = os.path.join(folder, f"dask{threads}")
                os.mkdir(out_dask)
                start = time.perf_counter()
                outcomes = destreak.dask.apply_files(paths, *STEP, client=client, output_dir=out_dask,
                                                     threads=threads)
                dask_s[threads] = time.perf_counter() - start
                assert not any("error" in o for o in outcomes)
        start = time.perf_counter()
        subprocess.run(["parallel", "-j", "4", CLI, "-q", "-o", out_cli, "--", str(STEP[0]), str(STEP[1]), "{}",
                        ":::", *paths], check=True, capture_output=True)
        cli_s = time.perf_counter() - start
        same = all(open(os.path.join(out_dask, n), "rb").read() == open(os.path.join(out_cli, n), "rb").read()
                   for n in os.listdir(out_cli))
        print(f"apply_files {FILES} files {FILE_W}x{FILE_H} uint16 RGB TIFF: 4 Dask workers {dask_s[1]:.2f} s "
              f"(threads=1), {dask_s[0]:.2f} s (threads=0); destreak-cli under parallel -j 4 {cli_s:.2f} s; "
              f"same bytes: {same}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    print(f"{os.cpu_count()} CPUs")
    bench_apply()
    bench_files()
