#include "codecs/bmp_rle.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace destreak {
namespace {

// The escape codes that follow a zero count byte.
constexpr std::uint8_t kEndOfLine = 0, kEndOfPicture = 1, kDelta = 2;

// Where the decoded pixels go: `Sink` says which rows it keeps (counted from
// the bottom, as the runs come) and takes each kept pixel as B, G, R, 0.
template <class Sink>
class RleCursor {
 public:
  RleCursor(Sink& sink, std::int32_t widthPx, std::int32_t heightPx, const std::vector<std::uint32_t>& palette)
      : sink_(sink), widthPx_(widthPx), heightPx_(heightPx) {
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = palette[i];
      bgrx_[i] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                  static_cast<std::uint8_t>(c >> 16), 0};
    }
    keepRow_ = sink_.keepsRow(0);
  }
  bool done() const { return row_ >= heightPx_; }
  // Whether the pixels of the current row are wanted; when not, a run only
  // moves the cursor.
  bool keepsRow() const { return keepRow_; }
  // Stores one index at the cursor and moves right; past the row's end the
  // pixel is dropped.
  void put(std::uint8_t index) {
    if (x_ < widthPx_ && !done()) sink_.put(x_, row_, bgrx_[index].data());
    if (x_ < widthPx_) ++x_;
  }
  void skip(std::size_t count) { x_ = static_cast<std::int32_t>(std::min<std::size_t>(x_ + count, widthPx_)); }
  void endOfLine() { moveTo(0, row_ + 1); }
  void delta(std::uint8_t dx, std::uint8_t dy) { moveTo(std::min(x_ + dx, widthPx_), row_ + dy); }

 private:
  void moveTo(std::int32_t x, std::int32_t row) {
    x_ = x;
    if (row != row_) keepRow_ = row < heightPx_ && sink_.keepsRow(row);
    row_ = row;
  }
  Sink& sink_;
  const std::int32_t widthPx_, heightPx_;
  std::array<std::array<std::uint8_t, 4>, 256> bgrx_{};  // black beyond the table
  std::int32_t x_ = 0, row_ = 0;
  bool keepRow_ = true;
};

template <class Sink>
void expandInto(std::span<const std::uint8_t> data, int bitsPerIndex, const std::vector<std::uint32_t>& palette,
                std::int32_t widthPx, std::int32_t heightPx, Sink& sink) {
  RleCursor<Sink> cursor(sink, widthPx, heightPx, palette);
  const bool four = bitsPerIndex == 4;
  std::size_t at = 0;
  // Every step consumes at least two bytes, so the loop ends with the data.
  while (at + 2 <= data.size() && !cursor.done()) {
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // Encoded run: one index repeated, or for RLE4 two alternating ones.
      if (!cursor.keepsRow()) {
        cursor.skip(count);
        continue;
      }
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
        if (!cursor.keepsRow()) {
          cursor.skip(four ? std::min<std::size_t>(value, have * 2) : have);
        } else {
          for (std::size_t i = 0; i < std::size_t(value); ++i) {
            const std::size_t byte = four ? i / 2 : i;
            if (byte >= have) break;
            const std::uint8_t b = data[at + byte];
            cursor.put(four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
          }
        }
        at += std::min(bytes + (bytes & 1), data.size() - at);
        break;
      }
    }
  }
}

// Every pixel, into a bottom-up 32-bit bitmap.
struct BitmapSink {
  Bitmap& out;
  bool keepsRow(std::int32_t) const { return true; }
  void put(std::int32_t x, std::int32_t row, const std::uint8_t* bgrx) {
    // Runs start at the bottom row: the picture's last row in top-down terms.
    std::memcpy(out.rowBytes(out.heightPx() - 1 - row) + std::size_t(x) * 4, bgrx, 4);
  }
};

// Only the pixels of a reduced copy, as colour words.
struct SampleSink {
  const SampleGrid& grid;
  std::int32_t* words;
  std::int32_t sampleRow = -1;
  bool keepsRow(std::int32_t row) {
    sampleRow = grid.sampleOf(grid.heightPx - 1 - row, grid.heightPx, grid.sampleHeightPx);
    return sampleRow >= 0;
  }
  void put(std::int32_t x, std::int32_t, const std::uint8_t* bgrx) {
    const std::int32_t column = grid.sampleOf(x, grid.widthPx, grid.sampleWidthPx);
    if (column < 0) return;
    words[std::size_t(sampleRow) * std::size_t(grid.sampleWidthPx) + std::size_t(column)] =
        bgrx[2] | bgrx[1] << 8 | bgrx[0] << 16;
  }
};

}  // namespace

void expandRle(std::span<const std::uint8_t> data, int bitsPerIndex,
               const std::vector<std::uint32_t>& palette, Bitmap& out) {
  BitmapSink sink{out};
  expandInto(data, bitsPerIndex, palette, out.widthPx(), out.heightPx(), sink);
}

void expandRleSample(std::span<const std::uint8_t> data, int bitsPerIndex,
                     const std::vector<std::uint32_t>& palette, const SampleGrid& grid, std::int32_t* words) {
  SampleSink sink{grid, words};
  expandInto(data, bitsPerIndex, palette, grid.widthPx, grid.heightPx, sink);
}

}  // namespace destreak
