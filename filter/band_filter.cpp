#include "filter/band_filter.h"

#include <algorithm>
#include <climits>

#include "filter/darkest_rule.h"
#include "filter/planes.h"
#include "filter/sample_offsets.h"

namespace destreak::filter {

BandFilter::BandFilter(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
                       std::int32_t bandRows)
    : widthPx_(widthPx), heightPx_(heightPx), bandRows_(std::max(1, bandRows)) {
  const SampleWindow window = sampleWindow(stepX, stepY);
  // As darkestPass: columns d .. W - d - 1 and rows d .. H - d - 1 are
  // visited; a window longer than either side writes nothing.
  writes_ = window.length > 0 && 2 * window.half + 1 <= widthPx && 2 * window.half + 1 <= heightPx;
  if (!writes_) return;
  // The planes of one band: its rows and the rows its searches reach above
  // and below it.
  search_ = makeDarkestSearch(stepX, stepY, static_cast<std::int32_t>(window.half), widthPx, heightPx, 1);
  // The first search serves only to learn minDy and maxDy, which do not depend on the stride.
  // Bands of 64 rows with a reach of -5 to 6 need 64 + 6 + 5 = 75 plane rows.
  planeRows_ = bandRows_ + search_.maxDy - search_.minDy;
  // Made again because the flat offsets are dx * stride + dy, and the stride is known only now.
  search_ = makeDarkestSearch(stepX, stepY, static_cast<std::int32_t>(window.half), widthPx, heightPx, planeRows_);
}

std::int32_t BandFilter::rowReach(std::int32_t stepX, std::int32_t stepY) {
  const SampleWindow window = sampleWindow(stepX, stepY);
  if (window.length == 0) return -1;
  // R is monotone in h, so the rows reached lie between those of the first
  // and the last offset (h = -d and h = max(d, 1), sample_offsets.h): no
  // need to list a window of any length.
  const std::int64_t last = std::max<std::int64_t>(window.half, kStartH);
  const std::int64_t a = sampleOffset(-window.half, stepX, stepY, window.length).dy;
  const std::int64_t b = sampleOffset(last, stepX, stepY, window.length).dy;
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max({std::int64_t{0}, a, b}) - std::min({std::int64_t{0}, a, b}), INT32_MAX));
}

// Clipped to the picture: with minDy = -5, a band from row 64 reads from row 59, one from row 3
// from row 0.
std::int32_t BandFilter::firstInputRow(std::int32_t y0) const noexcept {
  return writes_ ? std::clamp(y0 + search_.minDy, 0, heightPx_) : y0;
}

std::int32_t BandFilter::endInputRow(std::int32_t y1) const noexcept {
  return writes_ ? std::clamp(y1 + search_.maxDy, 0, heightPx_) : y1;
}

std::size_t BandFilter::planeCells() const noexcept {
  return static_cast<std::size_t>(widthPx_) * static_cast<std::size_t>(planeRows_);
}

void BandFilter::run(const PictureSource& input, PictureSink& output, std::int32_t y0, std::int32_t y1,
                     std::int32_t* colors, std::int32_t* levels, BandScratch& scratch) const {
  if (!writes_) return;
  DarkestSearch search = search_;
  // Rows outside the search's own range are dropped, so a band wholly in the top or bottom margin
  // writes nothing.
  search.y0 = std::max(search_.y0, y0);
  search.y1 = std::min(search_.y1, y1);
  if (search.y0 >= search.y1) return;
  const std::int32_t first = firstInputRow(search.y0), end = endInputRow(search.y1);
  // Plane row 0 stands for picture row `first`. A band taller than bandRows_ could need more rows
  // than a plane column holds.
  const PlanesRef planes{colors, levels, planeRows_, first, planeCells()};
  for (std::int32_t x = 0; x < widthPx_; x += kSamplingBlockWidth) {
    sampleColumns(input, x, std::min(widthPx_, x + kSamplingBlockWidth), first, end, planes, scratch.sampling);
  }
  // Blocks end on multiples of the block width, which is also the most columns the scratch tile
  // holds. With a width of 64 and x0 = 5, they are [5, 64), then [64, 128).
  for (std::int32_t x = search.x0; x < search.x1;) {
    const std::int32_t to = std::min(search.x1, (x / kDarkestBlockWidth + 1) * kDarkestBlockWidth);
    darkestColumns(output, search, x, to, planes, scratch.darkest);
    x = to;
  }
}

}  // namespace destreak::filter
