"""TIFF sub-directories laid out by hand as cameras write them, and read
back entry by entry from a file's bytes: the writer and the reader of the
EXIF, GPS and raw-frame tests, independent of libtiff. Classic TIFF, either
byte order."""

import struct

RATIONAL, SRATIONAL = 5, 10
# struct code of one element of each TIFF type (rationals: two words)
CODES = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 6: "b", 7: "s", 8: "h", 9: "i", 10: "ii", 11: "f", 12: "d"}
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
EXIF_POINTER, GPS_POINTER, INTEROP_POINTER = 34665, 34853, 40965


def value_bytes(order, kind, value):
    """(count, bytes) of a value: a text, bytes, a number, a rational
    (numerator, denominator), or a list of numbers or rationals."""
    if kind == 2:
        raw = value.encode() + b"\0"
        return len(raw), raw
    if isinstance(value, bytes):
        return len(value), value
    items = value if isinstance(value, list) else [value]
    raw = b""
    for item in items:
        parts = item if isinstance(item, tuple) else (item,)
        raw += struct.pack(order + CODES[kind], *parts)
    return len(items), raw


def ifd_bytes(order, entries, at):
    """A directory placed at offset `at`, its values after it; entries are
    (tag, type, value)."""
    table = struct.pack(order + "H", len(entries))
    data = b""
    data_at = at + 2 + 12 * len(entries) + 4
    for tag, kind, value in sorted(entries, key=lambda e: e[0]):
        count, raw = value_bytes(order, kind, value)
        if len(raw) <= 4:
            table += struct.pack(order + "HHI", tag, kind, count) + raw.ljust(4, b"\0")
        else:
            table += struct.pack(order + "HHII", tag, kind, count, data_at + len(data))
            data += raw + b"\0" * (len(raw) % 2)
    return table + b"\0\0\0\0" + data


def byte_order(f):
    f.seek(0)
    return "<" if f.read(2) == b"II" else ">"


def first_entries(f, order):
    """{tag: file offset of its value field} of the first directory."""
    f.seek(4)
    first = struct.unpack(order + "I", f.read(4))[0]
    f.seek(first)
    count = struct.unpack(order + "H", f.read(2))[0]
    where = {}
    for i in range(count):
        f.seek(first + 2 + 12 * i)
        where[struct.unpack(order + "H", f.read(2))[0]] = first + 2 + 12 * i + 8
    return where


def append_directories(path, directories, interop=None):
    """Appends each {pointer tag: entries} directory to a file whose first
    directory holds that pointer tag (as a placeholder LONG), and sets the
    pointer; `interop` entries go in a directory the EXIF one points to."""
    with open(path, "r+b") as f:
        order = byte_order(f)
        where = first_entries(f, order)

        def append(entries):
            end = f.seek(0, 2)
            if end % 2:
                f.write(b"\0")
                end += 1
            f.write(ifd_bytes(order, entries, end))
            return end

        for pointer, entries in directories.items():
            entries = list(entries)
            if pointer == EXIF_POINTER and interop:
                entries.append((INTEROP_POINTER, 4, append(interop)))
            at = append(entries)
            f.seek(where[pointer])
            f.write(struct.pack(order + "I", at))


def read_ifd(path, offset):
    """{tag: (type, count, value bytes)} of the directory at `offset`."""
    with open(path, "rb") as f:
        order = byte_order(f)
        f.seek(offset)
        count = struct.unpack(order + "H", f.read(2))[0]
        out = {}
        for i in range(count):
            f.seek(offset + 2 + 12 * i)
            tag, kind, n = struct.unpack(order + "HHI", f.read(8))
            size = SIZES.get(kind, 0) * n
            field = f.read(4)
            if size > 4:
                f.seek(struct.unpack(order + "I", field)[0])
                field = f.read(size)
            out[tag] = (kind, n, field[:size])
        return out


def sub_directories(path):
    """The EXIF, GPS and Interoperability directories of a file, as read_ifd
    gives them (empty when absent)."""
    with open(path, "rb") as f:
        order = byte_order(f)
        where = first_entries(f, order)
        pointers = {}
        for tag in (EXIF_POINTER, GPS_POINTER):
            if tag in where:
                f.seek(where[tag])
                pointers[tag] = struct.unpack(order + "I", f.read(4))[0]
    exif = read_ifd(path, pointers[EXIF_POINTER]) if EXIF_POINTER in pointers else {}
    gps = read_ifd(path, pointers[GPS_POINTER]) if GPS_POINTER in pointers else {}
    interop = {}
    if INTEROP_POINTER in exif:
        interop = read_ifd(path, struct.unpack(order + "I", exif[INTEROP_POINTER][2])[0])
    return exif, gps, interop, order
