// The sampling pass over one block of columns: the picture is read in short
// row runs (rows are what a bitmap reads fastest) into a tile, which is then
// transposed four by four into the column-major planes, the levels worked
// out on the transposed columns.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "filter/planes.h"

namespace destreak::filter {

inline constexpr std::int32_t kSamplingBlockWidth = 64;

// Scratch of one worker: a tile of rows of colour words.
struct SamplingScratch {
  std::vector<std::int32_t> colours;
  SamplingScratch();
};

// Fills cells x0 <= x < x1, y0 <= y < y1 of both planes.
// x1 - x0 <= kSamplingBlockWidth.
void sampleColumns(const PictureSource& picture, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                   std::int32_t y1, PlanesRef planes, SamplingScratch& scratch);

}  // namespace destreak::filter
