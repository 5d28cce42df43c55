#include "filter/reference_passes.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/errors.h"

namespace destreak::filter::reference {
namespace {

// R(n / c) as the floating-point unit gives it: one double division, then
// round to nearest with ties to even. 0 / 0 is the invalid operation.
std::int64_t R(std::int64_t n, std::int64_t c) {
  if (c == 0) throw EInvalidOp(Msg::InvalidOp);
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) / static_cast<double>(c)));
}

std::size_t cell(std::int64_t x, std::int64_t y) {
  if (x < 0 || x >= kMaxPictureWidth || y < 0 || y >= kMaxPictureHeight) {
    throw std::logic_error("plane cell outside the planes");
  }
  return static_cast<std::size_t>(x * kMaxPictureHeight + y);
}

}  // namespace

void samplingPass(const PictureSource& picture, std::int32_t W, std::int32_t H, PlanesRef planes,
                  const ProgressFn& progress) {
  if (std::fegetround() != FE_TONEAREST) throw std::logic_error("rounding mode");
  checkFitsPlanes(W, H);
  for (std::int32_t x = 0; x <= W - 1; ++x) {
    progress(Phase::Sampling, static_cast<int>(R(x * 100, W)));
    for (std::int32_t y = 0; y <= H - 1; ++y) {
      const std::int32_t v = picture.pixel(x, y);
      planes.levels[cell(x, y)] = (v % 256) + ((v / 256) % 256) + (v / 65536);
      planes.colors[cell(x, y)] = v;
    }
  }
}

void darkestPass(PictureSink& picture, std::int32_t X, std::int32_t Y, std::int32_t W,
                 std::int32_t H, PlanesRef planes, const ProgressFn& progress) {
  checkFitsPlanes(W, H);
  // In 64 bits: |-2^31| does not fit in 32.
  const std::int64_t c = std::max(std::llabs(X), std::llabs(Y));
  const std::int64_t d = c / 2;
  for (std::int64_t x = d; x <= W - d - 1; ++x) {
    progress(Phase::Darkest, static_cast<int>(R(x * 100, W)));
    for (std::int64_t y = d; y <= H - d - 1; ++y) {
      std::int32_t m = 768;
      std::int64_t b = 1;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const std::int64_t sx = x + R(h * X, c);
        const std::int64_t sy = y + R(h * Y, c);
        if (sx < 0 || sx >= W || sy < 0 || sy >= H) throw std::logic_error("sample outside the picture");
        const std::int32_t v = planes.levels[cell(sx, sy)];
        if (v < m) {
          b = h;
          m = v;
        }
      }
      const std::int64_t cx = x + R(b * X, c);
      const std::int64_t cy = y + R(b * Y, c);
      // Window length 1 at the edges: a colour position outside the picture
      // is never read, and the pixel keeps its colour.
      if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;
      picture.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       planes.colors[cell(cx, cy)]);
    }
  }
}

}  // namespace destreak::filter::reference
