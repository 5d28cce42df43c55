#include "platform/bmp_rle.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace destreak {
namespace {

// The escape codes that follow a zero count byte.
constexpr std::uint8_t kEndOfLine = 0, kEndOfPicture = 1, kDelta = 2;

class RleCursor {
 public:
  RleCursor(Bitmap& out, const std::vector<std::uint32_t>& palette) : out_(out) {
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = palette[i];
      bgrx_[i] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                  static_cast<std::uint8_t>(c >> 16), 0};
    }
  }
  bool done() const { return row_ >= out_.heightPx(); }
  // Stores one index at the cursor and moves right; past the row's end the
  // pixel is dropped.
  void put(std::uint8_t index) {
    if (x_ < out_.widthPx() && !done()) {
      std::memcpy(rowStart() + std::size_t(x_) * 4, bgrx_[index].data(), 4);
    }
    if (x_ < out_.widthPx()) ++x_;
  }
  void endOfLine() { x_ = 0; ++row_; }
  void delta(std::uint8_t dx, std::uint8_t dy) {
    x_ = std::min(x_ + dx, out_.widthPx());
    row_ += dy;
  }

 private:
  // Runs start at the bottom row: the picture's last row in top-down terms.
  std::uint8_t* rowStart() { return out_.rowBytes(out_.heightPx() - 1 - row_); }
  Bitmap& out_;
  std::array<std::array<std::uint8_t, 4>, 256> bgrx_{};  // black beyond the table
  std::int32_t x_ = 0, row_ = 0;
};

}  // namespace

void expandRle(std::span<const std::uint8_t> data, int bitsPerIndex,
               const std::vector<std::uint32_t>& palette, Bitmap& out) {
  RleCursor cursor(out, palette);
  const bool four = bitsPerIndex == 4;
  std::size_t at = 0;
  // Every step consumes at least two bytes, so the loop ends with the data.
  while (at + 2 <= data.size() && !cursor.done()) {
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // Encoded run: one index repeated, or for RLE4 two alternating ones.
      for (int i = 0; i < count; ++i) {
        cursor.put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      }
      continue;
    }
    switch (value) {
      case kEndOfLine: cursor.endOfLine(); break;
      case kEndOfPicture: return;
      case kDelta:
        if (at + 2 > data.size()) return;
        cursor.delta(data[at], data[at + 1]);
        at += 2;
        break;
      default: {
        // Absolute run of `value` indices, padded to a 16-bit boundary.
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        const std::size_t have = std::min(bytes, data.size() - at);
        for (std::size_t i = 0; i < std::size_t(value); ++i) {
          const std::size_t byte = four ? i / 2 : i;
          if (byte >= have) break;
          const std::uint8_t b = data[at + byte];
          cursor.put(four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
        }
        at += std::min(bytes + (bytes & 1), data.size() - at);
        break;
      }
    }
  }
}

}  // namespace destreak
