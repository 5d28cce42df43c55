/*
 * Turns RGB images into palette-indexed ones and packs those into the bytes of a BMP or a Windows
 * icon. The two colour-mapping functions share one nearest-colour search and yield an image of
 * one-byte indices plus its table, which the encoders then take as input. The BMP goes through the
 * program's own writer, while the icon is laid out by hand, field by field, in little-endian
 * order. Encoders only fill memory; writing to disk is a separate last step.
 */
#include "indexed_image.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "codecs/bmp_writer.h"
#include "codecs/little_endian.h"

namespace resgen {
namespace {

using destreak::appendLe16;
using destreak::appendLe32;

// The squared channel differences are weighted 3, 4 and 2, so a gap of 10 costs 300 in red, 400 in
// green and 200 in blue. The largest result, 9 * 255 * 255 = 585225, fits an int easily.
int distance(std::uint32_t a, std::uint32_t b) {
  const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  const int db = int(a & 0xFF) - int(b & 0xFF);
  // Weighted towards green, as the eye is.
  return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// The palette must hold 1 to 256 entries: entry 0 is read unconditionally, and the index is
// returned as one byte. An exact match ends the search, and on a tie the lower index stays.
std::uint8_t nearest(std::uint32_t colour, const std::vector<std::uint32_t>& palette) {
  int best = 0, bestDistance = distance(colour, palette[0]);
  for (int i = 1; i < static_cast<int>(palette.size()) && bestDistance > 0; ++i) {
    const int d = distance(colour, palette[static_cast<std::size_t>(i)]);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return static_cast<std::uint8_t>(best);
}

// The info header and colour table shared by the BMP and the icon images.
void putInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bits, std::uint32_t imageBytes,
                   std::uint32_t colours) {
  appendLe32(out, 40);
  appendLe32(out, static_cast<std::uint32_t>(width));
  appendLe32(out, static_cast<std::uint32_t>(height));
  appendLe16(out, 1);
  appendLe16(out, static_cast<std::uint32_t>(bits));
  appendLe32(out, 0);  // no compression
  appendLe32(out, imageBytes);
  appendLe32(out, 0);  // resolution 0 x 0
  appendLe32(out, 0);
  appendLe32(out, colours);
  appendLe32(out, colours);
}

// Writes exactly `entries` colours, filling a short palette up with black and cutting a long one,
// because the pixel data is expected right after a table of that length.
void putPalette(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& palette, std::size_t entries) {
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint32_t c = i < palette.size() ? palette[i] : 0;
    out.push_back(static_cast<std::uint8_t>(c));        // blue
    out.push_back(static_cast<std::uint8_t>(c >> 8));   // green
    out.push_back(static_cast<std::uint8_t>(c >> 16));  // red
    out.push_back(0);
  }
}

}  // namespace

IndexedImage mapToPalette(const QImage& source, const std::vector<std::uint32_t>& palette) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  IndexedImage out{image.width(), image.height(), {}, palette};
  out.indices.reserve(static_cast<std::size_t>(image.width()) * image.height());
  // Each distinct colour is searched for once; repeats take the index from here.
  std::map<std::uint32_t, std::uint8_t> cache;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Format_RGB32 keeps 0xFF in the top byte, which is masked off to match the 0x00RRGGBB
      // palette entries.
      const std::uint32_t c = line[x] & 0xFFFFFFu;
      auto it = cache.find(c);
      if (it == cache.end()) it = cache.emplace(c, nearest(c, palette)).first;
      out.indices.push_back(it->second);
    }
  }
  return out;
}

IndexedImage reduceColours(const QImage& source, int colours) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  std::map<std::uint32_t, long> counts;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ++counts[line[x] & 0xFFFFFFu];
  }
  std::vector<std::pair<long, std::uint32_t>> byCount;
  // Negated counts make an ascending sort put the most frequent colour first, and equal counts
  // fall back to the lower colour value. With white 9 times, blue 5 and green 5, and two colours
  // allowed, white and blue are kept; green then maps to white (325125 away) rather than blue
  // (390150).
  for (const auto& [colour, count] : counts) byCount.emplace_back(-count, colour);
  std::sort(byCount.begin(), byCount.end());
  std::vector<std::uint32_t> palette;
  for (const auto& entry : byCount) {
    if (static_cast<int>(palette.size()) == colours) break;
    palette.push_back(entry.second);
  }
  return mapToPalette(image, palette);
}

std::vector<std::uint8_t> encodeBmp8(const IndexedImage& image) {
  destreak::PixelFormat format;
  format.header = destreak::HeaderKind::Info;
  format.bitsPerPixel = 8;
  format.compression = destreak::Compression::Rgb;
  format.topDown = false;
  format.palette.assign(256, 0);
  std::copy_n(image.palette.begin(), std::min<std::size_t>(image.palette.size(), 256), format.palette.begin());
  format.colorsImportant = 256;
  destreak::Bitmap bitmap(image.width, image.height, format);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = image.indices.data() + static_cast<std::size_t>(y) * image.width;
    std::copy_n(row, image.width, bitmap.rowBytes(y));
  }
  std::vector<std::uint8_t> out;
  destreak::writeBmp(bitmap, out);
  return out;
}

// Bodies are built first because each directory entry needs its image's size and offset.
// `transparent` must hold width * height flags in the same top-first order as the indices.
std::vector<std::uint8_t> encodeIco(const std::vector<IconImage>& images) {
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const IconImage& icon : images) {
    const IndexedImage& c = icon.colours;
    // Rows are padded to whole 32-bit words: 16 pixels at 4 bits take 8 bytes, and their 1-bit
    // mask row takes 4.
    const std::uint32_t colourStride = ((static_cast<std::uint32_t>(c.width) * icon.bitsPerPixel + 31) / 32) * 4;
    const std::uint32_t maskStride = ((static_cast<std::uint32_t>(c.width) + 31) / 32) * 4;
    const std::uint32_t imageBytes = (colourStride + maskStride) * static_cast<std::uint32_t>(c.height);
    const std::size_t entries = std::size_t{1} << icon.bitsPerPixel;
    std::vector<std::uint8_t> body;
    // An icon image's header counts the colour part and the mask: twice the height.
    putInfoHeader(body, c.width, 2 * c.height, icon.bitsPerPixel, imageBytes, 0);
    putPalette(body, c.palette, entries);
    for (int y = c.height - 1; y >= 0; --y) {
      std::vector<std::uint8_t> row(colourStride, 0);
      for (int x = 0; x < c.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * c.width + x;
        // Transparent pixels are black in the colour part, so the mask alone decides.
        const std::uint8_t index = icon.transparent[at] ? 0 : c.indices[at];
        if (icon.bitsPerPixel == 8) {
          row[static_cast<std::size_t>(x)] = index;
        } else {
          // Two pixels share a byte, the left one in the high half.
          row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
      }
      body.insert(body.end(), row.begin(), row.end());
    }
    for (int y = c.height - 1; y >= 0; --y) {
      std::vector<std::uint8_t> row(maskStride, 0);
      for (int x = 0; x < c.width; ++x) {
        if (icon.transparent[static_cast<std::size_t>(y) * c.width + x]) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
          row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
      }
      body.insert(body.end(), row.begin(), row.end());
    }
    bodies.push_back(std::move(body));
  }
  std::vector<std::uint8_t> out;
  appendLe16(out, 0);
  appendLe16(out, 1);  // icon
  appendLe16(out, static_cast<std::uint32_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image, so at 38 for two
  // images.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const IconImage& icon = images[i];
    // A size of 256 wraps to 0 here, which the icon format reads as 256.
    out.push_back(static_cast<std::uint8_t>(icon.colours.width));
    out.push_back(static_cast<std::uint8_t>(icon.colours.height));
    out.push_back(icon.bitsPerPixel == 4 ? 16 : 0);  // colour count; 0 means 256
    out.push_back(0);
    appendLe16(out, 1);
    appendLe16(out, static_cast<std::uint32_t>(icon.bitsPerPixel));
    appendLe32(out, static_cast<std::uint32_t>(bodies[i].size()));
    appendLe32(out, offset);
    offset += static_cast<std::uint32_t>(bodies[i].size());
  }
  for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace resgen
