// A large picture's stars measured on a spread-out sample of it. The trail
// estimate is a set of medians over stars, and a median over a few thousand
// stars drawn from every part of the field is as good as one over all of a
// 35-megapixel field's tens of thousands: its error falls as one over the
// square root of the count and is already far below a pixel. So the picture
// is cut into blocks, the blocks are visited in an order that covers the
// whole field coarsely first and more finely after, and the visit stops as
// soon as enough stars are kept; a trail that varies across the field is
// still sampled everywhere. Small pictures are measured whole.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"

namespace destreak::stars {

struct SampleOptions {
  std::int32_t blockPx = 512;  // blocks are about this size
  // Each block is measured with this much of its surroundings, so that its
  // background tiles are whole and a star on its border is seen entire,
  // neighbours included.
  std::int32_t marginPx = 32;
  std::int64_t enoughStars = 2000;
  // At least this many blocks, spread over the field, before stopping; a
  // picture of fewer than twice as many blocks is measured whole, since a
  // sample would be most of it anyway, margins on top.
  std::int32_t minBlocks = 16;
};

struct StarSample {
  // The measured blocks' stars, block by block in visiting order, each star
  // once; the rejected blobs counted by the block holding their first pixel.
  StarCensus census;
  std::int32_t blocks = 1, blocksMeasured = 1;
  // The measured blocks (without their margins), in visiting order; the
  // whole picture when it was measured whole.
  std::vector<PixelRect> cores;
};

// Which blocks are measured depends only on the picture, never on the
// thread count or on which thread finishes first, so neither does the
// result. Throws what findStars throws.
StarSample sampleStars(const filter::PictureSource& picture, const StarOptions& options = {},
                       const SampleOptions& sample = {});

// Every block of a picture, in visiting order (what sampleStars measures a
// prefix of).
std::vector<PixelRect> blockCores(std::int32_t widthPx, std::int32_t heightPx, const SampleOptions& sample = {});

// The visiting order of a cols x rows grid of blocks (indices row by row).
// Cut the grid into 2^m x 2^m cells (cell of column i: i * 2^m / cols): for
// every m, the first blocks of the order hold one block of each cell before
// any cell gets a second, and within one such round the cells come in a
// spread-out order too.
std::vector<std::int32_t> spreadOrder(std::int32_t cols, std::int32_t rows);

}  // namespace destreak::stars
