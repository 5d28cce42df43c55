"""destreak-cli on XISF files written here from the published layout
(signature, header length, XML header, attached blocks), read back by a
reader written here too (struct, xml.etree, zlib, lz4, zstandard, numpy):
every sample type with grey and RGB, planar and normal storage, each codec
with and without byte shuffling, checksums; the pixels against the numpy
transcription of the pass at three steps, the header kept in order with one
HISTORY keyword, the block re-compressed with the source's codec and its
checksum right. And the star tools on an XISF file, and a hostile header
refused with nothing written."""

import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import deep_fixtures as fx  # noqa: E402

try:
    import lz4.block as lz4block
except ImportError:  # python3-lz4
    lz4block = None
try:
    import zstandard
except ImportError:  # python3-zstandard
    zstandard = None

CLI = os.environ.get("DESTREAK_CLI", "destreak-cli")
W, H = 61, 43
DTYPES = {"UInt8": np.uint8, "UInt16": np.uint16, "UInt32": np.uint32, "Float32": np.float32, "Float64": np.float64}
HASHES = {"sha-1": "sha1", "sha1": "sha1", "sha-256": "sha256", "sha256": "sha256", "sha-512": "sha512",
          "sha512": "sha512"}


def missing_codec(codec):
    if codec.startswith("lz4") and lz4block is None:
        return "python3-lz4 is not installed"
    if codec == "zstd" and zstandard is None:
        return "python3-zstandard is not installed"
    return None


def shuffle(raw, item):
    n = len(raw) // item
    body = np.frombuffer(raw[:n * item], np.uint8).reshape(n, item).T.tobytes()
    return body + raw[n * item:]


def unshuffle(data, item):
    n = len(data) // item
    body = np.frombuffer(data[:n * item], np.uint8).reshape(item, n).T.tobytes()
    return body + data[n * item:]


def compress(codec, raw):
    if codec == "zlib":
        return zlib.compress(raw)
    if codec == "lz4":
        return lz4block.compress(raw, store_size=False)
    if codec == "lz4hc":
        return lz4block.compress(raw, mode="high_compression", store_size=False)
    return zstandard.ZstdCompressor().compress(raw)


def decompress(codec, data, size):
    if codec == "zlib":
        return zlib.decompress(data)
    if codec in ("lz4", "lz4hc"):
        return lz4block.decompress(data, uncompressed_size=size)
    return zstandard.ZstdDecompressor().decompress(data, max_output_size=size)


def write_xisf(path, pixels, fmt, planar=True, codec=None, shuffled=False, checksum=None, big=False):
    """pixels: (H, W, C) in the stored type."""
    h, w, c = pixels.shape
    dtype = np.dtype(DTYPES[fmt]).newbyteorder(">" if big else "<")
    data = pixels.astype(dtype)
    raw = (np.moveaxis(data, 2, 0) if planar else data).tobytes()
    block = raw
    attrs = {"geometry": f"{w}:{h}:{c}", "sampleFormat": fmt, "colorSpace": "RGB" if c == 3 else "Gray",
             "pixelStorage": "Planar" if planar else "Normal"}
    if fmt.startswith("Float"):
        attrs["bounds"] = "0:1"
    if big:
        attrs["byteOrder"] = "big"
    if codec:
        item = dtype.itemsize
        block = compress(codec, shuffle(raw, item) if shuffled else raw)
        attrs["compression"] = f"{codec}+sh:{len(raw)}:{item}" if shuffled else f"{codec}:{len(raw)}"
    if checksum:
        attrs["checksum"] = f"{checksum}:{hashlib.new(HASHES[checksum], block).hexdigest()}"
    attrs["location"] = f"attachment:4096:{len(block)}"
    root = ET.Element("xisf", version="1.0")
    image = ET.SubElement(root, "Image", attrs)
    ET.SubElement(image, "Property", id="Observation:Object:Name", type="String", value="NGC 7000")
    ET.SubElement(image, "FITSKeyword", name="EXPTIME", value="180.", comment="Exposure time [s]")
    ET.SubElement(image, "FITSKeyword", name="FILTER", value="'Ha'", comment="")
    ET.SubElement(image, "Property", id="Instrument:Sensor:Temperature", type="Float32", value="-10")
    meta = ET.SubElement(root, "Metadata")
    ET.SubElement(meta, "Property", id="XISF:CreatorApplication", type="String").text = "xisf_test.py"
    header = b'<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(root)
    assert 16 + len(header) <= 4096
    with open(path, "wb") as f:
        f.write(b"XISF0100" + struct.pack("<II", len(header), 0) + header)
        f.write(b"\0" * (4096 - 16 - len(header)))
        f.write(block)


def read_xisf(path):
    """The picture (H, W, C) in its stored type, and the Image element.
    Checks the signature, the block's place, its sizes and checksum."""
    with open(path, "rb") as f:
        file = f.read()
    assert file[:8] == b"XISF0100", file[:8]
    length, reserved = struct.unpack("<II", file[8:16])
    assert reserved == 0
    root = ET.fromstring(file[16:16 + length])
    image = root.find("Image")
    w, h, c = (int(v) for v in image.get("geometry").split(":"))
    kind, position, size = image.get("location").split(":")
    position, size = int(position), int(size)
    assert kind == "attachment" and position >= 16 + length and position + size <= len(file)
    block = file[position:position + size]
    if image.get("checksum"):
        algorithm, digest = image.get("checksum").split(":")
        assert hashlib.new(HASHES[algorithm], block).hexdigest() == digest, "checksum"
    dtype = np.dtype(DTYPES[image.get("sampleFormat")]).newbyteorder(
        ">" if image.get("byteOrder") == "big" else "<")
    raw = block
    if image.get("compression"):
        parts = image.get("compression").split(":")
        codec = parts[0].replace("+sh", "")
        raw = decompress(codec, block, int(parts[1]))
        assert len(raw) == int(parts[1])
        if parts[0].endswith("+sh"):
            raw = unshuffle(raw, int(parts[2]))
    assert len(raw) == w * h * c * dtype.itemsize
    a = np.frombuffer(raw, dtype)
    if image.get("pixelStorage", "Planar") == "Planar":
        a = np.moveaxis(a.reshape(c, h, w), 0, 2)
    else:
        a = a.reshape(h, w, c)
    return a, image


def stored_pixels(fmt, channels, seed):
    sky = fx.star_field(H, W, channels, trail=(5, 3), stars=25, seed=seed)
    if fmt == "UInt8":
        return np.round(sky / 257).astype(np.uint8)
    if fmt == "UInt16":
        return np.round(sky).astype(np.uint16)
    if fmt == "UInt32":
        return np.round(sky).astype(np.uint32) * np.uint32(65537)  # up to the top bit
    return (sky / 65535).astype(DTYPES[fmt])


def run_cli(*args, cwd=None):
    return subprocess.run([CLI, "-q", *args], capture_output=True, text=True, cwd=cwd)


# type, channels, planar, codec, shuffled, checksum, big-endian: each type
# meets each codec, both storages and both colour spaces somewhere.
FORMS = [
    ("UInt8", 1, True, None, False, None, False),
    ("UInt8", 3, False, "zlib", True, "sha-1", False),
    ("UInt8", 3, True, "lz4hc", False, None, False),
    ("UInt16", 3, True, None, False, None, False),
    ("UInt16", 1, False, "lz4", True, "sha-256", False),
    ("UInt16", 3, False, "zstd", False, None, True),
    ("UInt32", 3, False, None, False, None, True),
    ("UInt32", 1, True, "zstd", True, "sha-512", False),
    ("UInt32", 3, True, "lz4hc", True, None, False),
    ("Float32", 3, True, "zlib", False, "sha-256", False),
    ("Float32", 1, False, "lz4", False, None, True),
    ("Float32", 3, False, None, False, "sha-1", False),
    ("Float64", 1, True, "zstd", False, None, False),
    ("Float64", 3, True, "zlib", True, "sha-512", True),
]
STEPS = [(5, 3), (0, 4), (-7, 2)]


class XisfThroughTheCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_every_form_filtered_and_written_back(self):
        for n, (fmt, channels, planar, codec, shuffled, checksum, big) in enumerate(FORMS):
            name = f"{fmt}_{channels}_{'planar' if planar else 'normal'}_{codec}{'_sh' if shuffled else ''}"
            with self.subTest(form=name):
                why = missing_codec(codec or "")
                if why:
                    self.skipTest(f"{codec} rows need the reader's codec: {why}")
                pixels = stored_pixels(fmt, channels, seed=n + 1)
                source = os.path.join(self.dir.name, name + ".xisf")
                write_xisf(source, pixels, fmt, planar, codec, shuffled, checksum, big)
                got, _ = read_xisf(source)
                self.assertTrue(np.array_equal(got, pixels))
                for x, y in STEPS:
                    done = run_cli(str(x), str(y), source)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    result = os.path.join(self.dir.name, f"{name}o{x}_{y}.xisf")
                    self.assertEqual(done.stdout, result + "\n")
                    out, image = read_xisf(result)
                    self.assertEqual(out.dtype, got.dtype)
                    want = fx.darkest_pass(pixels.astype(np.float64), x, y, channels)
                    self.assertTrue(np.array_equal(out.astype(np.float64), want),
                                    f"step {x},{y}: {int((out != want).sum())} samples differ from the reference")
                    kids = [(k.tag, k.get("id") or k.get("name")) for k in image]
                    self.assertEqual(kids, [("Property", "Observation:Object:Name"), ("FITSKeyword", "EXPTIME"),
                                            ("FITSKeyword", "FILTER"), ("FITSKeyword", "HISTORY"),
                                            ("Property", "Instrument:Sensor:Temperature")])
                    self.assertIn(f"{x}", image[3].get("comment"))
                    self.assertEqual(image.get("pixelStorage"), "Planar" if planar else "Normal")
                    self.assertEqual((image.get("compression") or ":").split(":")[0],
                                     (codec + ("+sh" if shuffled else "")) if codec else "")
                    self.assertEqual((image.get("checksum") or ":").split(":")[0], checksum or "")
                    self.assertEqual(image.get("byteOrder"), "big" if big else None)

    def test_star_tools_on_an_xisf_file(self):
        sky = fx.star_field(300, 420, 3, trail=(6, 3), stars=160, full=65535.0, seed=31)
        source = os.path.join(self.dir.name, "trailed.xisf")
        write_xisf(source, np.round(sky).astype(np.uint16), "UInt16", codec="zlib", shuffled=True, checksum="sha-1")
        done = run_cli("--estimate", source)
        self.assertEqual(done.returncode, 0, done.stderr)
        e = json.loads(done.stdout)
        self.assertGreaterEqual(e["stars"], 30, done.stdout)
        self.assertLess(abs(e["angleDeg"] - 26.57), 12, done.stdout)
        for option in ("--star-mask", "--keep-flux"):
            done = run_cli(option, "--report", "6", "3", source)
            self.assertEqual(done.returncode, 0, done.stderr)
            path, line = done.stdout.splitlines()
            report = json.loads(line)
            self.assertLess(report["elongationAfter"], report["elongationBefore"], line)
            out, image = read_xisf(path)
            unchanged = np.mean(np.all(out == np.round(sky).astype(np.uint16), axis=2))
            self.assertGreater(unchanged, 0.3, option)  # the mask keeps the sky away from the stars

    def test_hostile_header_refused_and_nothing_written(self):
        entities = '<!ENTITY a "aaaaaaaaaa">' + "".join(
            f'<!ENTITY {chr(c)} "{("&" + chr(c - 1) + ";") * 10}">' for c in range(ord("b"), ord("k")))
        header = (f'<?xml version="1.0"?><!DOCTYPE xisf [{entities}]><xisf version="1.0">'
                  '<Image geometry="4:4:1" sampleFormat="UInt8" location="attachment:4096:16">'
                  '<Property id="x" type="String" value="&j;"/></Image></xisf>').encode()
        source = os.path.join(self.dir.name, "laughs.xisf")
        with open(source, "wb") as f:
            f.write(b"XISF0100" + struct.pack("<II", len(header), 0) + header)
            f.write(b"\0" * (4096 - 16 - len(header)) + bytes(16))
        done = run_cli("1", "1", source)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("laughs.xisf", done.stderr)
        self.assertIn("document type or entities", done.stderr)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["laughs.xisf"])


if __name__ == "__main__":
    unittest.main()
