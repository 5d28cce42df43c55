// A bitmap's pixel format as a small comparable value: what the reader found
// in the file and what the writer puts back. Named after the BMP format's own
// fields (core header, bit fields, colour table).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace destreak {

enum class HeaderKind : std::uint8_t {
  Core,  // 12-byte OS/2 core header; colour entries of 3 bytes
  Info,  // 40-byte header (every larger header is held as this one)
};

enum class Compression : std::uint8_t {
  Rgb,        // BI_RGB: no compression
  BitFields,  // BI_BITFIELDS: 16 or 32 bits per pixel through three masks
};

struct PixelFormat {
  HeaderKind header = HeaderKind::Info;
  std::uint16_t bitsPerPixel = 24;        // 1, 4, 8, 16, 24 or 32
  Compression compression = Compression::Rgb;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;  // BitFields only
  // Colour table entries as 0x00RRGGBB; required for 1, 4 and 8 bits per
  // pixel, kept as read for deeper pictures that carried one.
  std::vector<std::uint32_t> palette;
  bool topDown = false;                   // negative height in the file
  std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
  std::uint32_t colorsUsed = 0, colorsImportant = 0;

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

std::ostream& operator<<(std::ostream& os, const PixelFormat& format);

}  // namespace destreak
