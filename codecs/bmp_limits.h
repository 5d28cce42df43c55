// Every limit the BMP reader enforces, decided here and nowhere else. A
// caller that must stay small (the fuzz targets) passes tighter limits; the
// program uses the defaults.
#pragma once

#include <cstdint>

namespace destreak {

// Width or height above this is not a picture anyone photographs; refusing
// it early also keeps every size product well inside 64 bits.
inline constexpr std::int32_t kBmpMaxDimensionPx = 1 << 20;

// The most pixel memory one loaded picture may take. A 7000 x 5000 picture
// is 105 MB at 24 bits and 140 MB once decoded from RLE; 1 GiB leaves room
// for far larger ones while a corrupt header claiming gigabytes is refused
// before anything is allocated (a file cut short still loads at full size,
// so the file's own length cannot bound the allocation).
inline constexpr std::uint64_t kBmpMaxPixelBytes = std::uint64_t{1} << 30;

// A colour table names at most 256 colours (8-bit indices). Larger counts in
// a header are clamped: the extra entries can never be used and are skipped.
inline constexpr std::uint32_t kBmpMaxPaletteEntries = 256;

struct BmpLimits {
  std::int32_t maxDimensionPx = kBmpMaxDimensionPx;
  std::uint64_t maxPixelBytes = kBmpMaxPixelBytes;
};

}  // namespace destreak
