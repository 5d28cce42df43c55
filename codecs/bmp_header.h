// The headers of a BMP file: file header, information header (core, 40-byte
// and every larger one), bit-field masks and colour table, parsed and
// checked before any pixel memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/bmp_limits.h"
#include "codecs/pixel_format.h"

namespace destreak {

enum class BmpCoding : std::uint8_t { Raw, Rle8, Rle4 };

struct BmpLayout {
  std::int32_t widthPx = 0;
  std::int32_t heightPx = 0;  // absolute value; the sign is format.topDown
  // The file's own form: header kind, bits per pixel, masks, colour table,
  // row order, resolution and counts. For RLE files bitsPerPixel is 4 or 8
  // and compression Rgb; the reader turns that into the decoded form.
  PixelFormat format;
  BmpCoding coding = BmpCoding::Raw;
  std::uint32_t pixelOffset = 0;     // from the start of the file
  std::uint32_t imageSizeBytes = 0;  // the header's field; 0 is allowed
};

// Everything parseBmpHeaders can look at lies in the first this many bytes:
// file header, the largest information header, three masks, 256 entries.
inline constexpr std::size_t kBmpHeaderPrefixBytes = 14 + 124 + 12 + 4 * kBmpMaxPaletteEntries;

// Parses the headers from `prefix`, the first bytes of the file (all of it,
// or at least kBmpHeaderPrefixBytes when the file is longer). The file must
// be at least 1 byte long: a 0-byte file is the empty bitmap and never
// reaches here.
// Throws EReadError when the headers, masks or colour table are cut short,
// EInvalidGraphic (Image bitmap incorrecte) for everything the format does
// not allow or this reader does not hold, and the system error form when the
// picture would need more than limits.maxPixelBytes.
BmpLayout parseBmpHeaders(std::span<const std::uint8_t> prefix, const BmpLimits& limits);

// The pixel memory the picture takes once read: its stored rows, or for an
// RLE file the 32-bit rows it is decoded into.
std::uint64_t bmpPixelBytes(const BmpLayout& layout);

}  // namespace destreak
