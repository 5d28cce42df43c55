#!/usr/bin/python3
"""Which deflate settings suit a PNG's IDAT as codecs/png_idat.cpp cuts it.

Each picture's rows are filtered as libpng filters them (the lowest sum of
signed distances from 0, first of None, Sub, Up, Average, Paeth), then that
stream is deflated as the writer does: 256 KB pieces, each after the 32 KB
before it as a dictionary, ending in a sync flush. Every level 1-9, memLevel
8 and 9, and the strategies worth trying are measured for size and CPU time
(one core per setting, settings in parallel on the pinned cores). The table
says, for each setting, how many pictures it leaves no larger than today's
setting (level 6, memLevel 8, filtered), the median size ratio to today's,
and the total CPU time.

    bench/png_deflate_settings.py [--work DIR] [--jobs N] [--quick]
"""
import argparse
import importlib.machinery
import importlib.util
import os
import statistics
import sys
import time
import zlib
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PIECE = 256 * 1024
WINDOW = 32768
STRATEGIES = {"filtered": zlib.Z_FILTERED, "default": zlib.Z_DEFAULT_STRATEGY, "rle": zlib.Z_RLE,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle+probe": None}
TODAY = (6, 8, "filtered")
PROBE = 16384  # what the writer's "rle+probe" deflates both ways at each piece's start


def compare_module():
    """bench/compare's picture makers (the same skies its speed table uses)."""
    loader = importlib.machinery.SourceFileLoader("compare", os.path.join(HERE, "compare"))
    spec = importlib.util.spec_from_loader("compare", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def filtered_stream(samples):
    """The rows of `samples` (h x w x c, uint8 or uint16 stored big-endian as
    PNG holds them) as libpng's adaptive filter leaves them."""
    import numpy as np
    h = samples.shape[0]
    raw = np.ascontiguousarray(samples.astype(samples.dtype.newbyteorder(">"))).view(np.uint8).reshape(h, -1)
    bpp = samples.shape[2] * samples.dtype.itemsize
    out = bytearray()
    band = 256
    for y0 in range(0, h, band):
        y1 = min(h, y0 + band)
        x = raw[y0:y1].astype(np.int16)
        up = (raw[y0 - 1:y1 - 1] if y0 else np.vstack([np.zeros_like(raw[:1]), raw[:y1 - 1]])).astype(np.int16)
        left = np.zeros_like(x)
        left[:, bpp:] = x[:, :-bpp]
        upleft = np.zeros_like(x)
        upleft[:, bpp:] = up[:, :-bpp]
        pa, pb, pc = np.abs(up - upleft), np.abs(left - upleft), np.abs(left + up - 2 * upleft)
        paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, upleft))
        candidates = [x, x - left, x - up, x - ((left + up) >> 1), x - paeth]
        filtered = np.stack([(c & 0xFF).astype(np.uint8) for c in candidates])
        cost = np.where(filtered < 128, filtered, 256 - filtered.astype(np.int32)).sum(axis=2)
        choice = cost.argmin(axis=0)
        for i, f in enumerate(choice):
            out.append(int(f))
            out += filtered[f, i].tobytes()
    return bytes(out)


def pictures(quick):
    """(name, samples): real-looking skies of the depths and sizes users keep."""
    import numpy as np
    from PIL import Image
    compare = compare_module()
    rng = np.random.default_rng(3)

    def widen(rgb8):  # 8 bits widened with the low bits a deeper camera fills
        return (rgb8.astype(np.uint16) * 257 + rng.integers(0, 257, rgb8.shape, dtype=np.uint16)).astype(np.uint16)

    sky = os.path.join(ROOT, "tests", "data", "sky")
    out = []
    for name in ("allsky_svalbard", "hubble_xdf", "tripod_trails_1"):
        rgb = np.asarray(Image.open(os.path.join(sky, name + ".bmp")).convert("RGB"))
        out.append((f"{name} rgb8", rgb))
        out.append((f"{name} rgb16", widen(rgb)))
    # 8 bits stored as 16 with nothing in the low bits (x 257): no noise for
    # runs to lose on, the case that favours a search for matches.
    rgb = np.asarray(Image.open(os.path.join(sky, "hubble_xdf.bmp")).convert("RGB"))
    out.append(("hubble_xdf rgb16 x 257", rgb.astype(np.uint16) * 257))
    grey = np.asarray(Image.open(os.path.join(sky, "star_tracker_grey8.bmp")).convert("L"))[..., None]
    out.append(("star_tracker grey8", grey))
    out.append(("star_tracker grey16", widen(grey)))
    flat = np.clip(rng.normal(1300, 40, (1500, 2000, 1)), 0, 65535).astype(np.uint16)
    out.append(("flat noisy 3 MP grey16", flat))
    out.append(("large sky 3 MP rgb16", compare.large_sky(2000, 1500, 5)))
    if not quick:
        field = compare.star_field(seed=1)  # 7000 x 5000, as bench/compare's
        out.append(("star field 35 MP rgb8", field))
        out.append(("star field 35 MP grey8", np.ascontiguousarray(field[..., 1:2])))
        out.append(("star field 35 MP grey16", np.ascontiguousarray(widen(field[..., 1:2]))))
        out.append(("large sky 12 MP rgb16", compare.large_sky(4000, 3000, 6)))
    return out


def deflater(level, mem_level, strategy, dictionary):
    if dictionary:
        return zlib.compressobj(level, zlib.DEFLATED, -15, mem_level, strategy, zdict=dictionary)
    return zlib.compressobj(level, zlib.DEFLATED, -15, mem_level, strategy)


def deflated_size(stream, level, mem_level, strategy):
    """Bytes and CPU seconds of `stream` deflated in pieces as the writer does;
    strategy None: runs, unless matches make the piece's start 3 % smaller."""
    start = time.process_time()
    total = 0
    for begin in range(0, len(stream), PIECE):
        dictionary = stream[max(0, begin - WINDOW):begin]
        piece = stream[begin:begin + PIECE]
        chosen = strategy
        if strategy is None:
            sizes = []
            for s in (zlib.Z_RLE, zlib.Z_FILTERED):
                z = deflater(level, mem_level, s, dictionary)
                sizes.append(len(z.compress(piece[:PROBE])) + len(z.flush()))
            chosen = zlib.Z_FILTERED if sizes[1] * 100 < sizes[0] * 97 else zlib.Z_RLE
        z = deflater(level, mem_level, chosen, dictionary)
        last = begin + PIECE >= len(stream)
        total += len(z.compress(piece)) + len(z.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH))
    return total, time.process_time() - start


def measure(job):
    path, setting = job
    with open(path, "rb") as f:
        stream = f.read()
    level, mem_level, strategy = setting
    return path, setting, deflated_size(stream, level, mem_level, STRATEGIES[strategy])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", default="/tmp/png-deflate")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--quick", action="store_true", help="only the small pictures")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    streams = []
    for name, samples in pictures(args.quick):
        path = os.path.join(args.work, name.replace(" ", "_") + ".filtered")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(filtered_stream(samples))
        streams.append((name, f"{samples.shape[1]} x {samples.shape[0]}", path, 8 * samples.dtype.itemsize))
        print(f"picture {name}: {samples.shape[1]} x {samples.shape[0]}", file=sys.stderr)
    settings = [(level, mem, strategy) for strategy in ("filtered", "default", "rle") for mem in (8, 9)
                for level in range(1, 10)] + [(1, 8, "huffman"), (6, 9, "rle+probe")]
    jobs = [(path, s) for _, _, path, _ in streams for s in settings]
    results = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for path, setting, value in pool.map(measure, jobs):
            results[path, setting] = value

    print("| picture | size | filtered bytes | today (6, 8, filtered) | CPU s |")
    print("|---|---|---|---|---|")
    for name, size, path, _ in streams:
        today, seconds = results[path, TODAY]
        print(f"| {name} | {size} | {os.path.getsize(path):,} | {today:,} | {seconds:.2f} |")
    print()
    depths = sorted({depth for _, _, _, depth in streams})
    for depth in [None] + depths:
        group = [p for _, _, p, d in streams if depth in (None, d)]
        title = "every picture" if depth is None else f"{depth}-bit pictures"
        print(f"\n{title}:\n")
        print("| level | memLevel | strategy | no larger than today | median size / today | worst | total CPU s |")
        print("|---|---|---|---|---|---|---|")
        rows = []
        for s in settings:
            ratios = [results[p, s][0] / results[p, TODAY][0] for p in group]
            seconds = sum(results[p, s][1] for p in group)
            rows.append((s, sum(r <= 1.0 for r in ratios), statistics.median(ratios), max(ratios), seconds))
        for s, wins, median, worst, seconds in sorted(rows, key=lambda r: r[4]):
            print(f"| {s[0]} | {s[1]} | {s[2]} | {wins}/{len(group)} | {median:.4f} | {worst:.4f} | {seconds:.2f} |")
        everywhere = [r for r in rows if r[1] == len(group)]
        best = min(everywhere or rows, key=lambda r: r[4] if everywhere else (r[2] > 1.0, r[4]))
        how = "no larger on every picture" if everywhere else "by the median (none is no larger everywhere)"
        print(f"\nfastest {how} ({title}): level {best[0][0]}, memLevel {best[0][1]}, {best[0][2]}")
        almost = min((r for r in rows if r[1] >= len(group) - 1), key=lambda r: r[4])
        print(f"fastest no larger on all but one ({title}): level {almost[0][0]}, memLevel {almost[0][1]}, "
              f"{almost[0][2]}, worst {almost[3]:.4f}, {almost[4]:.2f} s against {best[4]:.2f} s")
        # How the fastest few settings that win on most pictures fare on each.
        nearly = sorted((r for r in rows if r[1] >= len(group) - 1), key=lambda r: r[4])[:4]
        print("\n| picture | " + " | ".join(f"{s[0]}/{s[1]}/{s[2]}" for s, *_ in nearly) + " |")
        print("|---|" + "---|" * len(nearly))
        for name, _, p, d in streams:
            if depth in (None, d):
                print(f"| {name} | " + " | ".join(f"{results[p, s][0] / results[p, TODAY][0]:.4f}" for s, *_ in nearly) + " |")

if __name__ == "__main__":
    main()
