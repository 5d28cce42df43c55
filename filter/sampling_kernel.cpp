#include "filter/sampling_kernel.h"

#include <algorithm>

#include "filter/level.h"
#include "filter/transpose.h"

namespace destreak::filter {
namespace {

// 64 rows of 64 words: 16 KiB per tile, inside L1, while each plane column
// receives 256 contiguous bytes per tile.
constexpr std::int32_t kTileRows = 64;
constexpr std::int32_t kTileStride = kSamplingBlockWidth;
// How far ahead the picture's row runs are fetched: each run is a few
// cache lines a whole picture row from the last, so only requests made well
// ahead keep enough of them in flight.
constexpr std::int32_t kPrefetchRows = 16;

void storeCell(PlanesRef planes, std::int32_t x, std::int32_t y, std::int32_t v) {
  planes.colors[planes.cell(x, y)] = v;
  planes.levels[planes.cell(x, y)] = colourLevel(v);
}

}  // namespace

SamplingScratch::SamplingScratch() : colours(static_cast<std::size_t>(kTileRows) * kTileStride) {}

void sampleColumns(const PictureSource& picture, std::int32_t x0, std::int32_t x1, std::int32_t firstRow,
                   std::int32_t endRow, PlanesRef planes, SamplingScratch& scratch) {
  const std::int32_t width = x1 - x0;
  const std::int32_t quadWidth = width & ~3;
  std::int32_t* const tile = scratch.colours.data();
  for (std::int32_t y0 = firstRow; y0 < endRow; y0 += kTileRows) {
    const std::int32_t rows = std::min(kTileRows, endRow - y0);
    const std::int32_t quadRows = rows & ~3;
    for (std::int32_t i = 0; i < rows; ++i) {
      if (y0 + i + kPrefetchRows < endRow) picture.prefetchRow(y0 + i + kPrefetchRows, x0, width, false);
      picture.readRow(y0 + i, x0, width, tile + i * kTileStride);
    }
    // Four rows by four columns at a time into four column runs of each plane.
    for (std::int32_t j = 0; j < quadWidth; j += 4) {
      std::int32_t* colours[4];
      std::int32_t* levels[4];
      for (int c = 0; c < 4; ++c) {
        colours[c] = planes.colors + planes.cell(x0 + j + c, y0);
        levels[c] = planes.levels + planes.cell(x0 + j + c, y0);
      }
      for (std::int32_t i = 0; i < quadRows; i += 4) {
        Quad column[4];
        transposeQuads(tile + i * kTileStride + j, kTileStride, column);
        for (int c = 0; c < 4; ++c) {
          storeQuad(colours[c] + i, column[c]);
          storeQuad(levels[c] + i, colourLevelOf(column[c]));
        }
      }
    }
    // The rows and columns that do not fill a quad.
    for (std::int32_t i = quadRows; i < rows; ++i)
      for (std::int32_t j = 0; j < width; ++j) storeCell(planes, x0 + j, y0 + i, tile[i * kTileStride + j]);
    for (std::int32_t i = 0; i < quadRows; ++i)
      for (std::int32_t j = quadWidth; j < width; ++j) storeCell(planes, x0 + j, y0 + i, tile[i * kTileStride + j]);
  }
}

}  // namespace destreak::filter
