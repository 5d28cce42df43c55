// Tiny BMP files built byte by byte inside the tests: every field can be set
// to a value no writer would produce.
#pragma once

// Tests name only the fields a case changes; GCC warns about the rest of a
// designated initializer even though they keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdint>
#include <string>
#include <vector>

namespace destreak::test {

struct BmpSpec {
  std::uint32_t headerBytes = 40;  // 12, 16, 40, 52, 56, 64, 108, 124, or anything
  std::int32_t width = 2, height = 2;
  std::uint16_t planes = 1, bitsPerPixel = 24;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPels = 0, yPels = 0;
  std::uint32_t colorsUsed = 0, colorsImportant = 0;
  std::vector<std::uint32_t> masks;    // written after a 40-byte header, inside a larger one
  std::uint32_t colourSpace = 0x73524742;  // 'sRGB', for 108 and 124-byte headers
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB; 3 bytes each after a core header
  std::vector<std::uint8_t> pixels;    // as stored in the file
  std::int64_t pixelOffset = -1;       // -1: right after the colour table
  std::string signature = "BM";
};

inline void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline std::vector<std::uint8_t> makeBmp(const BmpSpec& s) {
  std::vector<std::uint8_t> h;  // information header, masks, colour table
  put32(h, s.headerBytes);
  if (s.headerBytes == 12) {
    put16(h, static_cast<std::uint32_t>(s.width));
    put16(h, static_cast<std::uint32_t>(s.height));
    put16(h, s.planes);
    put16(h, s.bitsPerPixel);
  } else {
    put32(h, static_cast<std::uint32_t>(s.width));
    put32(h, static_cast<std::uint32_t>(s.height));
    put16(h, s.planes);
    put16(h, s.bitsPerPixel);
    const std::uint32_t rest[] = {s.compression, s.imageSize, static_cast<std::uint32_t>(s.xPels),
                                  static_cast<std::uint32_t>(s.yPels), s.colorsUsed, s.colorsImportant};
    for (std::uint32_t v : rest) put32(h, v);
    if (s.headerBytes > 40) {
      for (std::size_t i = 0; i < 4; ++i) put32(h, i < s.masks.size() ? s.masks[i] : 0);
      if (s.headerBytes >= 108) put32(h, s.colourSpace);
    }
    h.resize(s.headerBytes);
    if (s.headerBytes == 40) {
      for (std::uint32_t m : s.masks) put32(h, m);
    }
  }
  for (std::uint32_t c : s.palette) {
    h.push_back(static_cast<std::uint8_t>(c));
    h.push_back(static_cast<std::uint8_t>(c >> 8));
    h.push_back(static_cast<std::uint8_t>(c >> 16));
    if (s.headerBytes != 12) h.push_back(0);
  }
  const std::uint32_t offset =
      s.pixelOffset < 0 ? static_cast<std::uint32_t>(14 + h.size()) : static_cast<std::uint32_t>(s.pixelOffset);
  std::vector<std::uint8_t> file;
  file.push_back(static_cast<std::uint8_t>(s.signature[0]));
  file.push_back(static_cast<std::uint8_t>(s.signature[1]));
  put32(file, static_cast<std::uint32_t>(14 + h.size() + s.pixels.size()));
  put32(file, 0);
  put32(file, offset);
  file.insert(file.end(), h.begin(), h.end());
  if (offset > file.size()) file.resize(offset, 0);
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

}  // namespace destreak::test
