/*
 * Fills the planes with a picture's colour words and levels, then gives each pixel inside the
 * margins the colour of the sample its search settles on. samplingPass must run first on the same
 * planes: darkestPass chooses an offset from the levels and takes the colour at that offset. It
 * reads the planes, not the picture, so pixels already rewritten cannot influence later ones. Both
 * call progress unchecked, so it must hold a callable.
 */
#include "filter/reference_passes.h"

#include <stdexcept>

#include "filter/darkest_rule.h"
#include "filter/rounding.h"
#include "filter/sample_offsets.h"

namespace destreak::filter::reference {
namespace {

// R(n / c) as the rule writes it.
constexpr auto R = roundQuotientHalfEven;

// Both coordinates are checked because y = 5000 would otherwise land on row 0 of the next column;
// (2, 3) gives 2 * 5000 + 3 = 10003.
std::size_t cell(std::int64_t x, std::int64_t y) {
  if (x < 0 || x >= kMaxPictureWidth || y < 0 || y >= kMaxPictureHeight) {
    throw std::logic_error("plane cell outside the planes");
  }
  return static_cast<std::size_t>(x * kMaxPictureHeight + y);
}

}  // namespace

void samplingPass(const PictureSource& picture, std::int32_t W, std::int32_t H, PlanesRef planes,
                  const ProgressFn& progress) {
  for (std::int32_t x = 0; x <= W - 1; ++x) {
    progress(Phase::Sampling, static_cast<int>(R(x * 100, W)));
    for (std::int32_t y = 0; y <= H - 1; ++y) {
      const std::int32_t v = picture.pixel(x, y);
      // For example, v = 66051 gives 3 + 2 + 1 = 6.
      planes.levels[cell(x, y)] = (v % 256) + ((v / 256) % 256) + (v / 65536);
      planes.colors[cell(x, y)] = v;
    }
  }
}

void darkestPass(PictureSink& picture, std::int32_t X, std::int32_t Y, std::int32_t W,
                 std::int32_t H, PlanesRef planes, const ProgressFn& progress) {
  const SampleWindow window = sampleWindow(X, Y);
  const std::int64_t d = window.half;
  // The margin keeps samples inside: W = 10 with step (5, 0) gives d = 2, so x runs from 2 to 7
  // and reads columns x - 2 to x + 1.
  for (std::int64_t x = d; x <= W - d - 1; ++x) {
    progress(Phase::Darkest, static_cast<int>(R(x * 100, W)));
    for (std::int64_t y = d; y <= H - d - 1; ++y) {
      std::int32_t m = kColourStartLevel;
      std::int64_t b = kStartH;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const SampleOffset o = sampleOffset(h, X, Y, window.length);
        const std::int64_t sx = x + o.dx;
        const std::int64_t sy = y + o.dy;
        if (sx < 0 || sx >= W || sy < 0 || sy >= H) throw std::logic_error("sample outside the picture");
        const std::int32_t v = planes.levels[cell(sx, sy)];
        if (takesPlace(v, m)) {
          b = h;
          m = v;
        }
      }
      // b is still kStartH if no sample took its place, as when d = 0 and the loop above has no
      // turns.
      const SampleOffset o = sampleOffset(b, X, Y, window.length);  // EInvalidOp for X = Y = 0
      const std::int64_t cx = x + o.dx;
      const std::int64_t cy = y + o.dy;
      // Window length 1 at the edges: a colour position outside the picture
      // is never read, and the pixel keeps its colour.
      if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;
      picture.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       planes.colors[cell(cx, cy)]);
    }
  }
}

}  // namespace destreak::filter::reference
