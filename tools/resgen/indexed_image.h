// Writing the generated artwork in the exact file forms the program embeds:
// an 8-bit BMP with a full 256-entry colour table, and a Windows icon file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

namespace resgen {

// A picture of palette indices with its colour table (0x00RRGGBB entries).
struct IndexedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // row-major, top row first
  std::vector<std::uint32_t> palette;
};

// Reduces `image` (opaque pixels) to at most `colours` entries: the most
// frequent colours are kept and every pixel takes the nearest kept one.
// Ties are broken by colour value, so the result depends on the pixels only.
IndexedImage reduceColours(const QImage& image, int colours);

// Maps each pixel to the nearest entry of a given colour table.
IndexedImage mapToPalette(const QImage& image, const std::vector<std::uint32_t>& palette);

// BMP through the program's own writer: 40-byte info header, 256 colour
// entries, 8 bits per pixel, rows bottom-up, resolution 0 x 0, 256 colours
// used and important.
std::vector<std::uint8_t> encodeBmp8(const IndexedImage& image);

// One image of an icon file: the colour part and its transparency mask
// (true = transparent).
struct IconImage {
  IndexedImage colours;  // 16 or 256 palette entries
  int bitsPerPixel = 8;  // 4 or 8
  std::vector<bool> transparent;
};
std::vector<std::uint8_t> encodeIco(const std::vector<IconImage>& images);

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace resgen
