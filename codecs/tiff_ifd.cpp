/*
 * Turns a TIFF directory's bytes into a list of raw entries, and such a list back into bytes, for
 * classic and BigTIFF in either byte order. Reading goes through the caller's reader function and
 * leaves value bytes in the source's order, so entries must travel with the layout they were read
 * with. Writing takes both layouts, swaps values where the orders differ, and builds one block for
 * one given file position, since the offsets inside it are absolute. No state is kept between
 * calls.
 */
#include "codecs/tiff_ifd.h"

#include <algorithm>

namespace destreak {
namespace {

// The bytes 01 02 give 0x0102 when big-endian and 0x0201 when little-endian. `bytes` may be at
// most 8, the width of the result.
std::uint64_t unsignedAt(const std::uint8_t* p, std::size_t bytes, bool bigEndian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= std::uint64_t{p[bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
  return v;
}

void putUnsigned(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t bytes, bool bigEndian) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

// The width of one byte-order unit of `type`: a rational is two 32-bit
// words, ASCII and undefined bytes are never swapped.
std::size_t swapUnit(std::uint16_t type) {
  return type == kTiffRational || type == kTiffSRational ? 4 : tiffTypeBytes(type);
}

// Reverses unit by unit, not the whole value, so elements keep their order: 1/250 stored as 00 00
// 00 01 00 00 00 FA becomes 01 00 00 00 FA 00 00 00, numerator still first.
std::vector<std::uint8_t> inOrder(const TiffRawEntry& e, bool fromBig, bool toBig) {
  std::vector<std::uint8_t> v = e.value;
  const std::size_t unit = swapUnit(e.type);
  if (fromBig != toBig && unit > 1) {
    for (auto at = v.begin(); v.end() - at >= static_cast<std::ptrdiff_t>(unit); at += static_cast<std::ptrdiff_t>(unit)) {
      std::reverse(at, at + static_cast<std::ptrdiff_t>(unit));
    }
  }
  return v;
}

// Types that exist only in BigTIFF. Width alone is no test, as doubles and rationals also take 8
// bytes but are valid in classic files.
bool is64Bit(std::uint16_t type) { return type == kTiffLong8 || type == kTiffSLong8 || type == kTiffIfd8; }

}  // namespace

// Gives 0 for an unknown type, so a caller must check before dividing by the result.
std::size_t tiffTypeBytes(std::uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: case kTiffFloat: case kTiffIfd: return 4;
    case kTiffRational: case kTiffSRational: case kTiffDouble: case kTiffLong8: case kTiffSLong8: case kTiffIfd8: return 8;
    default: return 0;
  }
}

std::optional<std::vector<TiffRawEntry>> readTiffIfd(const TiffByteReader& read, std::uint64_t fileBytes,
                                                     std::uint64_t offset, const TiffLayout& layout) {
  const std::size_t countBytes = layout.bigTiff ? 8 : 2, entryBytes = layout.bigTiff ? 20 : 12;
  const std::size_t inlineBytes = layout.bigTiff ? 8 : 4;
  std::uint8_t head[8];
  // The order of these tests matters: the unsigned subtraction would wrap if `offset` lay past the
  // end.
  if (offset > fileBytes || fileBytes - offset < countBytes || !read(offset, head, countBytes)) return std::nullopt;
  const std::uint64_t count = unsignedAt(head, countBytes, layout.bigEndian);
  // Checked before the table is allocated, so a damaged count cannot ask for more memory than the
  // file could fill. Dividing the remaining bytes avoids a product that might overflow.
  if (count > kTiffIfdMaxEntries || (fileBytes - offset - countBytes) / entryBytes < count) return std::nullopt;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * entryBytes);
  if (!table.empty() && !read(offset + countBytes, table.data(), table.size())) return std::nullopt;
  std::vector<TiffRawEntry> entries;
  std::size_t valueBytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = table.data() + i * entryBytes;
    TiffRawEntry e;
    e.tag = static_cast<std::uint16_t>(unsignedAt(p, 2, layout.bigEndian));
    e.type = static_cast<std::uint16_t>(unsignedAt(p + 2, 2, layout.bigEndian));
    e.count = unsignedAt(p + 4, layout.bigTiff ? 8 : 4, layout.bigEndian);
    const std::size_t unit = tiffTypeBytes(e.type);
    if (unit == 0 || (is64Bit(e.type) && !layout.bigTiff)) continue;  // a reader could not size it
    // Bounds the count first so that the multiplication below cannot overflow. Unlike an unknown
    // type, which loses one entry, a failure from here on rejects the whole directory.
    if (e.count > kTiffIfdMaxValueBytes / unit) return std::nullopt;
    const auto bytes = static_cast<std::size_t>(e.count) * unit;
    valueBytes += bytes;
    if (valueBytes > kTiffIfdMaxValueBytes) return std::nullopt;
    const std::uint8_t* field = p + (layout.bigTiff ? 12 : 8);
    // A classic rational (8 bytes) is stored elsewhere and reached by offset, while in BigTIFF it
    // fits the field itself.
    if (bytes <= inlineBytes) {
      e.value.assign(field, field + bytes);
    } else {
      const std::uint64_t at = unsignedAt(field, inlineBytes, layout.bigEndian);
      if (at > fileBytes || fileBytes - at < bytes) return std::nullopt;
      e.value.resize(bytes);
      if (!read(at, e.value.data(), bytes)) return std::nullopt;
    }
    entries.push_back(std::move(e));
  }
  // Stability makes the first of several entries with the same tag in the file the one that
  // survives `unique`. writeTiffSubDirectories relies on the ascending order when it inserts its
  // pointer.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag == b.tag; }),
                entries.end());
  return entries;
}

std::vector<std::uint8_t> tiffIfdBytes(const std::vector<TiffRawEntry>& entries, const TiffLayout& from,
                                       const TiffLayout& to, std::uint64_t at) {
  const std::size_t countBytes = to.bigTiff ? 8 : 2, entryBytes = to.bigTiff ? 20 : 12;
  const std::size_t inlineBytes = to.bigTiff ? 8 : 4;
  // Filtered before layout, because both the entry count and the start of the values depend on how
  // many remain.
  std::vector<const TiffRawEntry*> kept;
  for (const TiffRawEntry& e : entries) {
    if (!is64Bit(e.type) || to.bigTiff) kept.push_back(&e);
  }
  std::vector<std::uint8_t> table, values;
  putUnsigned(table, kept.size(), countBytes, to.bigEndian);
  // Values follow the table and its next-directory field: two classic entries at 8 give 8 + 2 + 24
  // + 4 = 38. The sum is even only if `at` is.
  const std::uint64_t valuesAt = at + countBytes + kept.size() * entryBytes + inlineBytes;
  for (const TiffRawEntry* e : kept) {
    putUnsigned(table, e->tag, 2, to.bigEndian);
    putUnsigned(table, e->type, 2, to.bigEndian);
    putUnsigned(table, e->count, to.bigTiff ? 8 : 4, to.bigEndian);
    const std::vector<std::uint8_t> value = inOrder(*e, from.bigEndian, to.bigEndian);
    if (value.size() <= inlineBytes) {
      table.insert(table.end(), value.begin(), value.end());
      // Short values sit at the front of the field in both byte orders, with zeros after them.
      table.resize(table.size() + inlineBytes - value.size());
    } else {
      putUnsigned(table, valuesAt + values.size(), inlineBytes, to.bigEndian);
      values.insert(values.end(), value.begin(), value.end());
      if (values.size() % 2) values.push_back(0);  // values start on a word boundary
    }
  }
  putUnsigned(table, 0, inlineBytes, to.bigEndian);  // no next directory
  table.insert(table.end(), values.begin(), values.end());
  return table;
}

// Reads the first element only, even when the entry holds more.
std::optional<std::uint64_t> tiffUnsignedValue(const TiffRawEntry& entry, const TiffLayout& layout) {
  switch (entry.type) {
    case kTiffByte: case kTiffShort: case kTiffLong: case kTiffIfd: case kTiffLong8: case kTiffIfd8: break;
    default: return std::nullopt;
  }
  const std::size_t unit = tiffTypeBytes(entry.type);
  if (entry.count == 0 || entry.value.size() < unit) return std::nullopt;
  return unsignedAt(entry.value.data(), unit, layout.bigEndian);
}

// `layout` must be that of the list the entry joins, since tiffIfdBytes swaps all its entries from
// one source order.
TiffRawEntry tiffOffsetEntry(std::uint16_t tag, std::uint16_t type, std::uint64_t value, const TiffLayout& layout) {
  TiffRawEntry e;
  e.tag = tag;
  e.type = type;
  e.count = 1;
  putUnsigned(e.value, value, tiffTypeBytes(type), layout.bigEndian);
  return e;
}

}  // namespace destreak
