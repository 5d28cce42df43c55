"""Writes the seed files of the XISF fuzz target: small pictures of every
sample type, both storages, each codec with and without shuffling, and
checksums, by the test's own writer from the published layout. Run from
the repository's root with Debian's python3 (python3-lz4, python3-zstandard):

    /usr/bin/python3 codecs/fuzz/make_xisf_seeds.py
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cli"))
import xisf_test as xt  # noqa: E402

W, H = 9, 7
rng = np.random.default_rng(2027)
folder = os.path.join(HERE, "corpus", "xisf_read")
os.makedirs(folder, exist_ok=True)

for fmt, channels, planar, codec, shuffled, checksum, big in [
    ("UInt8", 1, True, None, False, None, False),
    ("UInt16", 3, True, "zlib", True, "sha-1", False),
    ("UInt16", 3, False, "lz4", False, None, True),
    ("UInt32", 1, True, "lz4hc", True, "sha-256", False),
    ("Float32", 3, False, "zstd", True, None, False),
    ("Float64", 1, True, None, False, "sha-512", True),
]:
    kind = xt.DTYPES[fmt]
    if fmt.startswith("Float"):
        pixels = rng.normal(0.1, 0.02, (H, W, channels)).astype(kind)
    else:
        pixels = rng.integers(0, np.iinfo(kind).max, (H, W, channels), dtype=kind, endpoint=True)
    name = f"{fmt.lower()}_{channels}_{'planar' if planar else 'normal'}_{codec or 'none'}{'_sh' if shuffled else ''}.xisf"
    xt.write_xisf(os.path.join(folder, name), pixels, fmt, planar, codec, shuffled, checksum, big)
