// Expansion of 4- and 8-bit run-length (RLE4, RLE8) pixel data into a
// 32-bit picture with B, G, R and a zero fourth byte per pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/bitmap.h"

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

}  // namespace destreak
