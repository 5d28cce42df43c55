/*
 * Searches one pixel at a time along its own grid step and copies the darkest sample's pixel into
 * the result. searchEach holds the loop, the edge test and the choice of the winner; the two
 * passes hand it a level reader and a writer, one pair for colour words, the other for typed
 * samples copied as bytes. Source and result must be separate pictures, or a pixel written early
 * would be sampled again by its neighbours.
 */
#include "filter/varying_reference_pass.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "filter/darkest_rule.h"
#include "filter/deep_reference_pass.h"
#include "filter/level.h"
#include "filter/sample_offsets.h"

namespace destreak::filter::reference {
namespace {

bool inside(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return x >= 0 && x < w && y >= 0 && y < h;
}

// Whether the pixel's own half window fits inside the picture.
bool searched(std::int64_t x, std::int64_t y, std::int64_t d, std::int64_t w, std::int64_t h) {
  // With w = 10 and d = 3, x may run from 3 to 6.
  return x >= d && x <= w - d - 1 && y >= d && y <= h - d - 1;
}

// The per-pixel search both references share: for each pixel with a step
// whose half window fits, the darkest of its samples h = -d .. d - 1 by
// levelAt(x, y) from `start`; take(x, y, offset of the winner, its level).
template <class L, class LevelAt, class Take>
void searchEach(std::int64_t W, std::int64_t H, const StepGrid& grid, L start, LevelAt levelAt, Take take) {
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      const GridStep step = grid.stepAt(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (step == GridStep{}) continue;
      const SampleWindow window = sampleWindow(step.x, step.y);
      const std::int64_t d = window.half;
      if (!searched(x, y, d, W, H)) continue;
      L m = start;
      // Stays kStartH when no sample takes the start's place; take then receives that offset
      // together with the start level.
      std::int64_t b = kStartH;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const SampleOffset o = sampleOffset(h, step.x, step.y, window.length);
        const L v = levelAt(x + o.dx, y + o.dy);
        if (takesPlace(v, m)) {
          b = h;
          m = v;
        }
      }
      take(x, y, sampleOffset(b, step.x, step.y, window.length), m);
    }
  }
}

}  // namespace

void varyingDarkestPass(const PictureSource& source, PictureSink& result, const StepGrid& grid) {
  const std::int64_t W = source.widthPx(), H = source.heightPx();
  searchEach(
      W, H, grid, kColourStartLevel,
      [&](std::int64_t sx, std::int64_t sy) {
        if (!inside(sx, sy, W, H)) throw std::logic_error("sample outside the picture");
        return colourLevel(source.pixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy)));
      },
      [&](std::int64_t x, std::int64_t y, SampleOffset o, std::int32_t) {
        // The offset of a search that no sample won was never read as a sample, so it is tested
        // here; if it falls outside, the pixel stays as the result holds it.
        if (!inside(x + o.dx, y + o.dy, W, H)) return;
        result.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                        source.pixel(static_cast<std::int32_t>(x + o.dx), static_cast<std::int32_t>(y + o.dy)));
      });
}

void deepVaryingDarkestPass(const ConstSamples& source, const Samples& result, const StepGrid& grid) {
  // Equal layouts mean equal strides too, so one index formula serves both sides.
  if (!(source.layout == result.layout)) throw std::logic_error("layouts differ");
  const SampleLayout& l = source.layout;
  const std::size_t bytes = sampleBytes(l.type);
  searchEach(
      l.widthPx, l.heightPx, grid, kNoLevel<double>, [&](std::int64_t sx, std::int64_t sy) { return level(source, sx, sy); },
      [&](std::int64_t x, std::int64_t y, SampleOffset o, double m) {
        if (std::isnan(m)) return;  // every sample NaN or blank: its own value
        for (std::int32_t ch = 0; ch < l.channels; ++ch) {
          // Strides count samples, so the index is scaled to bytes, in signed arithmetic because a
          // bottom-up picture has a negative row stride. The stored bits go over unconverted,
          // alpha channels included.
          std::memcpy(static_cast<char*>(result.origin) + sampleIndex(l, x, y, ch) * static_cast<std::ptrdiff_t>(bytes),
                      static_cast<const char*>(source.origin) +
                          sampleIndex(l, x + o.dx, y + o.dy, ch) * static_cast<std::ptrdiff_t>(bytes),
                      bytes);
        }
      });
}

}  // namespace destreak::filter::reference
