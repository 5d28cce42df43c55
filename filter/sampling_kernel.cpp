#include "filter/sampling_kernel.h"

#include <algorithm>

#include "filter/level.h"

namespace destreak::filter {
namespace {

// 64 rows of 64 words: 16 KiB per tile and plane, well inside L1 and L2
// while each plane column receives 256 contiguous bytes per tile.
constexpr std::int32_t kTileRows = 64;
constexpr std::int32_t kTileStride = kSamplingBlockWidth;

}  // namespace

SamplingScratch::SamplingScratch()
    : colours(static_cast<std::size_t>(kTileRows) * kTileStride),
      levels(static_cast<std::size_t>(kTileRows) * kTileStride) {}

void sampleColumns(const PictureView& picture, std::int32_t x0, std::int32_t x1,
                   std::int32_t heightPx, PlanesRef planes, SamplingScratch& scratch) {
  const std::int32_t width = x1 - x0;
  std::int32_t* const tile = scratch.colours.data();
  std::int32_t* const tileLevels = scratch.levels.data();
  for (std::int32_t y0 = 0; y0 < heightPx; y0 += kTileRows) {
    const std::int32_t rows = std::min(kTileRows, heightPx - y0);
    for (std::int32_t i = 0; i < rows; ++i) {
      std::int32_t* row = tile + i * kTileStride;
      picture.readRow(y0 + i, x0, width, row);
      std::int32_t* rowLevels = tileLevels + i * kTileStride;
      for (std::int32_t j = 0; j < width; ++j) rowLevels[j] = colourLevel(row[j]);
    }
    for (std::int32_t j = 0; j < width; ++j) {
      std::int32_t* colours = planes.colors + cellIndex(x0 + j, y0);
      std::int32_t* levels = planes.levels + cellIndex(x0 + j, y0);
      for (std::int32_t i = 0; i < rows; ++i) {
        colours[i] = tile[i * kTileStride + j];
        levels[i] = tileLevels[i * kTileStride + j];
      }
    }
  }
}

}  // namespace destreak::filter
