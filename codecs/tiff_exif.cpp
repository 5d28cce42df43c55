#include "codecs/tiff_exif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace destreak {
namespace {

constexpr std::uint16_t kInteroperabilityPointer = 40965;

// Tags that hold an offset into the file when a directory carries them
// (sub-directory pointers, strips, tiles, a JPEG thumbnail): copied, they
// would point into the source. The Interoperability pointer is rewritten.
constexpr std::uint16_t kOffsetTags[] = {273, 279, 288, 289, 324, 325, 330, 513, 514, 34665, 34853, 40965};

bool isOffset(const TiffRawEntry& e) {
  if (e.type == kTiffIfd || e.type == kTiffIfd8) return true;
  for (const std::uint16_t tag : kOffsetTags) {
    if (e.tag == tag) return true;
  }
  return false;
}

TiffLayout layoutOf(TIFF* tif) { return {TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0}; }

// The value entries of the directory at `offset`; the Interoperability
// pointer's target in *interop when asked for.
std::vector<TiffRawEntry> valuesAt(const TiffByteReader& read, std::uint64_t size, std::uint64_t offset,
                                   const TiffLayout& layout, std::uint64_t* interop = nullptr) {
  std::vector<TiffRawEntry> kept;
  const auto entries = readTiffIfd(read, size, offset, layout);
  if (!entries) return kept;
  for (const TiffRawEntry& e : *entries) {
    if (interop && e.tag == kInteroperabilityPointer) *interop = tiffUnsignedValue(e, layout).value_or(0);
    if (!isOffset(e)) kept.push_back(e);
  }
  return kept;
}

// Appends the directory of `entries` at the file's end, on a word
// boundary; its offset in `at`.
bool appendDirectory(TIFF* tif, const std::vector<TiffRawEntry>& entries, const TiffLayout& from, std::uint64_t& at) {
  thandle_t h = TIFFClientdata(tif);
  at = TIFFGetSeekProc(tif)(h, 0, SEEK_END);
  if (at % 2) {
    std::uint8_t pad = 0;
    if (TIFFGetWriteProc(tif)(h, &pad, 1) != 1) return false;
    ++at;
  }
  std::vector<std::uint8_t> bytes = tiffIfdBytes(entries, from, layoutOf(tif), at);
  return TIFFGetWriteProc(tif)(h, bytes.data(), static_cast<tmsize_t>(bytes.size())) ==
         static_cast<tmsize_t>(bytes.size());
}

}  // namespace

const TiffRawEntry* TiffSubDirectories::exifEntry(std::uint16_t tag) const noexcept {
  for (const TiffRawEntry& e : exif) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

void readTiffSubDirectories(TIFF* tif, TiffSubDirectories& out) {
  std::uint64_t exif = 0, gps = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif)) exif = 0;
  if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gps)) gps = 0;
  if (!exif && !gps) return;
  out.layout = layoutOf(tif);
  thandle_t h = TIFFClientdata(tif);
  const std::uint64_t size = TIFFGetSizeProc(tif)(h);
  // libtiff seeks before each of its own reads, so moving the file's
  // position here leaves its reading as it was.
  const TiffByteReader read = [tif, h](std::uint64_t offset, void* to, std::size_t n) {
    if (TIFFGetSeekProc(tif)(h, offset, SEEK_SET) != offset) return false;
    return TIFFGetReadProc(tif)(h, to, static_cast<tmsize_t>(n)) == static_cast<tmsize_t>(n);
  };
  std::uint64_t interop = 0;
  if (exif) out.exif = valuesAt(read, size, exif, out.layout, &interop);
  if (gps) out.gps = valuesAt(read, size, gps, out.layout);
  if (interop && !out.exif.empty()) out.interop = valuesAt(read, size, interop, out.layout);
}

bool writeTiffSubDirectories(TIFF* tif, const TiffSubDirectories& dirs, TiffSubDirectoryOffsets& offsets) {
  if (dirs.empty()) return true;
  // Written first, right after the header: libtiff appends the strips and
  // the picture's directory after whatever the file holds.
  std::vector<TiffRawEntry> exif = dirs.exif;
  if (!exif.empty() && !dirs.interop.empty()) {
    std::uint64_t interopAt = 0;
    if (!appendDirectory(tif, dirs.interop, dirs.layout, interopAt)) return false;
    // Held in the source's byte order, as every other entry is.
    TiffRawEntry held = tiffOffsetEntry(kInteroperabilityPointer, kTiffLong, interopAt, dirs.layout);
    auto at = exif.begin();
    while (at != exif.end() && at->tag < held.tag) ++at;
    exif.insert(at, std::move(held));
  }
  if (!exif.empty() && !appendDirectory(tif, exif, dirs.layout, offsets.exif)) return false;
  if (!dirs.gps.empty() && !appendDirectory(tif, dirs.gps, dirs.layout, offsets.gps)) return false;
  return true;
}

bool setTiffSubDirectoryTags(TIFF* tif, const TiffSubDirectoryOffsets& offsets) {
  if (offsets.exif && !TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets.exif)) return false;
  if (offsets.gps && !TIFFSetField(tif, TIFFTAG_GPSIFD, offsets.gps)) return false;
  return true;
}

std::optional<double> tiffEntryNumber(const std::vector<TiffRawEntry>& entries, std::uint16_t tag,
                                      const TiffLayout& layout) {
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const TiffRawEntry& e) { return e.tag == tag; });
  if (entry == entries.end() || entry->count != 1 || entry->value.size() < tiffTypeBytes(entry->type)) return std::nullopt;
  // The element's bytes as a number of `n` bytes in the file's byte order.
  auto word = [&](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = entry->value[at + (layout.bigEndian ? i : n - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  };
  switch (entry->type) {
    case kTiffRational:
    case kTiffSRational: {
      const bool sign = entry->type == kTiffSRational;
      const std::uint64_t num = word(0, 4), den = word(4, 4);
      const double n = sign ? static_cast<std::int32_t>(num) : static_cast<double>(num);
      const double d = sign ? static_cast<std::int32_t>(den) : static_cast<double>(den);
      if (d == 0) return std::nullopt;
      return n / d;
    }
    case kTiffFloat: {
      const auto bits = static_cast<std::uint32_t>(word(0, 4));
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case kTiffDouble: {
      const std::uint64_t bits = word(0, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: {
      const std::optional<std::uint64_t> u = tiffUnsignedValue(*entry, layout);
      if (!u) return std::nullopt;
      return static_cast<double>(*u);
    }
  }
}

}  // namespace destreak
