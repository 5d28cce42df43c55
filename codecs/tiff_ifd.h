// One TIFF image file directory (IFD) as stored: its entries read from the
// file's bytes and laid out again for another file, classic or BigTIFF,
// either byte order. Used for directories whose every value must come back
// exactly as the source holds it (EXIF, GPS): a rational keeps its own
// numerator and denominator, and a tag no table names keeps its type and
// count. No libtiff here; the caller hands in the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace destreak {

struct TiffLayout {
  bool bigEndian = false;
  bool bigTiff = false;
  friend bool operator==(const TiffLayout&, const TiffLayout&) = default;
};

// TIFF 6.0 field types, and BigTIFF's 64-bit ones.
enum TiffType : std::uint16_t {
  kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5, kTiffSByte = 6,
  kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9, kTiffSRational = 10, kTiffFloat = 11, kTiffDouble = 12,
  kTiffIfd = 13, kTiffLong8 = 16, kTiffSLong8 = 17, kTiffIfd8 = 18,
};

// One entry: its value's bytes as the file stores them (in `layout`'s
// byte order, count elements of the type's size).
struct TiffRawEntry {
  std::uint16_t tag = 0, type = 0;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> value;
  friend bool operator==(const TiffRawEntry&, const TiffRawEntry&) = default;
};

// Bytes of one element of `type` (a rational is one element of 8), or 0
// for a type TIFF does not define.
std::size_t tiffTypeBytes(std::uint16_t type);

// Reads `n` bytes at `offset` of the file into `out`; false when they are
// not all there.
using TiffByteReader = std::function<bool(std::uint64_t offset, void* out, std::size_t n)>;

// The limits a directory read from a file is held to: a camera's EXIF
// directory has about a hundred entries and, with its maker note, well
// under a megabyte of values.
constexpr std::size_t kTiffIfdMaxEntries = 1024;
constexpr std::size_t kTiffIfdMaxValueBytes = std::size_t{16} << 20;

// The entries of the directory at `offset` of a file of `fileBytes` bytes,
// ascending by tag, the first of two entries of one tag kept; nullopt when
// the directory or a value lies outside the file or past the limits. Entries
// whose type TIFF does not define are left out.
std::optional<std::vector<TiffRawEntry>> readTiffIfd(const TiffByteReader& read, std::uint64_t fileBytes,
                                                     std::uint64_t offset, const TiffLayout& layout);

// `entries` (held in `from`'s byte order) as a directory starting at file
// offset `at` (even) in a file of layout `to`, its values after it; no next
// directory. An entry of a 64-bit type is left out of a classic file.
std::vector<std::uint8_t> tiffIfdBytes(const std::vector<TiffRawEntry>& entries, const TiffLayout& from,
                                       const TiffLayout& to, std::uint64_t at);

// The first element of an entry of an integer type (BYTE to LONG8, IFD),
// in `layout`'s byte order; nullopt for another type or no element.
std::optional<std::uint64_t> tiffUnsignedValue(const TiffRawEntry& entry, const TiffLayout& layout);

// A one-element entry of `type` (LONG, IFD, LONG8 or IFD8) holding `value`.
TiffRawEntry tiffOffsetEntry(std::uint16_t tag, std::uint16_t type, std::uint64_t value, const TiffLayout& layout);

}  // namespace destreak
