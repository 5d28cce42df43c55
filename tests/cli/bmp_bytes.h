// Tiny 24-bit BMP files built and read byte by byte, so that the command-line
// tests do not depend on the codec they exercise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace destreak::testing {

// Colour words: red low byte, green, blue.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::int32_t> words;  // row-major, top row first
  std::int32_t at(int x, int y) const { return words[static_cast<std::size_t>(y * width + x)]; }
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

inline void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline std::string bmp24(const Pixels& p) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(p.width) * 3 + 3) / 4 * 4;
  const std::uint32_t dataBytes = stride * static_cast<std::uint32_t>(p.height);
  std::string out = "BM";
  put32(out, 54 + dataBytes);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(p.width));
  put32(out, static_cast<std::uint32_t>(p.height));
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);
  put32(out, dataBytes);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) {
      const auto w = static_cast<std::uint32_t>(p.at(x, y));
      out.push_back(static_cast<char>((w >> 16) & 0xFF));  // blue
      out.push_back(static_cast<char>((w >> 8) & 0xFF));   // green
      out.push_back(static_cast<char>(w & 0xFF));          // red
    }
    out.append(stride - static_cast<std::uint32_t>(p.width) * 3, '\0');
  }
  return out;
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Reads back a bottom-up 24-bit file as written for a 24-bit source; an
// empty Pixels for anything else.
inline Pixels readBmp24(const std::string& s) {
  Pixels p;
  if (s.size() < 54 || s.compare(0, 2, "BM") != 0 || get32(s, 14) != 40 ||
      (get32(s, 28) & 0xFFFF) != 24) {
    return p;
  }
  p.width = static_cast<int>(get32(s, 18));
  p.height = static_cast<int>(get32(s, 22));
  const std::size_t offset = get32(s, 10);
  const std::size_t stride = (static_cast<std::size_t>(p.width) * 3 + 3) / 4 * 4;
  if (s.size() < offset + stride * static_cast<std::size_t>(p.height)) return {};
  p.words.resize(static_cast<std::size_t>(p.width * p.height));
  for (int y = 0; y < p.height; ++y) {
    const std::size_t row = offset + stride * static_cast<std::size_t>(p.height - 1 - y);
    for (int x = 0; x < p.width; ++x) {
      const std::size_t at = row + static_cast<std::size_t>(x) * 3;
      const auto b = static_cast<unsigned char>(s[at]), g = static_cast<unsigned char>(s[at + 1]),
                 r = static_cast<unsigned char>(s[at + 2]);
      p.words[static_cast<std::size_t>(y * p.width + x)] = r | (g << 8) | (b << 16);
    }
  }
  return p;
}

// The headers of a file claiming a picture of `width` x `height`: a 40-byte
// information header and `paletteEntries` grey entries, pixel data next.
inline std::string bmpHeaders(int width, int height, int bits, int compression, int paletteEntries,
                              std::uint32_t fileBytes) {
  std::string out = "BM";
  put32(out, fileBytes);
  put32(out, 0);
  put32(out, 54 + 4 * static_cast<std::uint32_t>(paletteEntries));
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(bits));
  put32(out, static_cast<std::uint32_t>(compression));
  for (int i = 0; i < 5; ++i) put32(out, 0);
  for (int i = 0; i < paletteEntries; ++i) put32(out, static_cast<std::uint32_t>(i * 255 / (paletteEntries - 1)) * 0x010101u);
  return out;
}

// A small RLE8 file that claims a huge picture and holds every pixel of it:
// each row a few long runs, so 8192 x 32768 pixels (1 GiB decoded) take 2.2 MB.
inline std::string rle8Claiming(int width, int height) {
  std::string runs;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 255) {
      runs.push_back(static_cast<char>(std::min(255, width - x)));
      runs.push_back(static_cast<char>((x / 255 + y) & 0xFF));
    }
    runs += std::string("\0\0", 2);  // end of line
  }
  runs += std::string("\0\1", 2);  // end of picture
  std::string out = bmpHeaders(width, height, 8, 1, 256, static_cast<std::uint32_t>(1078 + runs.size()));
  return out + runs;
}

// A 62-byte 1-bit file that claims a picture and holds none of its pixels:
// a file cut short loads at full size, so the claim alone costs the memory.
inline std::string oneBitClaiming(int width, int height) { return bmpHeaders(width, height, 1, 0, 2, 62); }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace destreak::testing
