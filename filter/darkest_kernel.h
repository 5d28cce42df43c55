// The darkest-pixel search over one block of columns, vectorised along y.
//
// A column is contiguous in the planes, so for an output column x and a
// sample offset (dx, dy) the samples of a run of rows are the contiguous run
// of column x + dx starting at row y + dy. Each sample's level and its index
// in search order are packed into one int, level in the high bits, so that a
// plain running minimum picks the lowest level and, among equal levels, the
// lowest index: exactly the strict "<" search in increasing h. The rows are
// done in short chunks so the sample columns of a block stay in cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "filter/planes.h"
#include "filter/sample_offsets.h"

namespace destreak::filter {

inline constexpr std::int32_t kDarkestBlockWidth = 64;

// The search of one pass, set up once: where it starts (darkest_rule.h) and
// the sample offsets as flat plane displacements.
struct DarkestSearch {
  std::int32_t sampleCount = 0;          // 2d
  std::int32_t startIndex = 0;           // index of h = 1 in `offsets`
  std::vector<SampleOffset> offsets;     // sampleOffsets(X, Y)
  std::vector<std::ptrdiff_t> flat;      // dx * columnCells + dy
  std::int32_t minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;  // over `offsets`
  // Written pixels: columns [x0, x1), rows [y0, y1); the pixels whose colour
  // position would fall outside the picture (window length 1) are left out.
  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// `columnCells` is the planes' (PlanesRef::columnCells) the search will run on.
DarkestSearch makeDarkestSearch(std::int32_t stepX, std::int32_t stepY, std::int32_t half,
                                std::int32_t widthPx, std::int32_t heightPx,
                                std::int32_t columnCells = kMaxPictureHeight);

struct DarkestScratch {
  std::vector<std::int32_t> keys, out, row;
  std::vector<std::int32_t> best, winners;  // windows longer than the key's index
  DarkestScratch();
};

// Writes the pixels of columns [x0, x1) (one block) that the search writes.
void darkestColumns(PictureSink& picture, const DarkestSearch& search, std::int32_t x0,
                    std::int32_t x1, PlanesRef planes, DarkestScratch& scratch);

}  // namespace destreak::filter
