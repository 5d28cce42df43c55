// Expansion of 4- and 8-bit run-length (RLE4, RLE8) pixel data into a
// 32-bit picture with B, G, R and a zero fourth byte per pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/bitmap.h"

namespace destreak {

// Expands `data` (the runs, starting at the first code) into `out`, a
// bottom-up 32-bit bitmap of the picture's size whose bytes are all zero, so
// that pixels the runs skip (delta, early end of line or of picture) stay
// black. `palette` holds 0x00RRGGBB entries; an index beyond it gives black.
// Runs that overrun a row are clipped, and data that ends without an end of
// picture leaves the rest black: a damaged file shows what it holds and
// never writes outside the picture.
void expandRle(std::span<const std::uint8_t> data, int bitsPerIndex,
               const std::vector<std::uint32_t>& palette, Bitmap& out);

// A reduced copy's grid: sample (sx, sy) is the picture's pixel
// (sx * W / sw, sy * H / sh), rows top-down, never enlarged (sw <= W, sh <= H).
struct SampleGrid {
  std::int32_t widthPx = 0, heightPx = 0;              // W, H
  std::int32_t sampleWidthPx = 0, sampleHeightPx = 0;  // sw, sh
  // The sample index that takes picture index `i` (of `n`, over `s`
  // samples), or -1 when none does.
  static std::int32_t sampleOf(std::int32_t i, std::int32_t n, std::int32_t s) {
    const std::int64_t k = (std::int64_t{i} * s + n - 1) / n;  // the first k with k * n / s >= i
    return k < s && k * n / s == i ? static_cast<std::int32_t>(k) : -1;
  }
};

// The same runs, keeping only the grid's pixels: `words` (sw x sh colour
// words, top row first, red in the low byte) gets each sampled pixel; the
// rest is stepped over, so a huge picture costs no memory of its size.
// Pixels the runs skip are left as they are in `words`.
void expandRleSample(std::span<const std::uint8_t> data, int bitsPerIndex,
                     const std::vector<std::uint32_t>& palette, const SampleGrid& grid, std::int32_t* words);

}  // namespace destreak
