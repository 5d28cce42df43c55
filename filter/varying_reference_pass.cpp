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
  return x >= d && x <= w - d - 1 && y >= d && y <= h - d - 1;
}

}  // namespace

void varyingDarkestPass(const PictureSource& source, PictureSink& result, const StepGrid& grid) {
  const std::int64_t W = source.widthPx(), H = source.heightPx();
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      const GridStep step = grid.stepAt(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (step == GridStep{}) continue;
      const SampleWindow window = sampleWindow(step.x, step.y);
      const std::int64_t d = window.half;
      if (!searched(x, y, d, W, H)) continue;
      std::int32_t m = kColourStartLevel;
      std::int64_t b = kStartH;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const SampleOffset o = sampleOffset(h, step.x, step.y, window.length);
        if (!inside(x + o.dx, y + o.dy, W, H)) throw std::logic_error("sample outside the picture");
        const std::int32_t v = colourLevel(source.pixel(static_cast<std::int32_t>(x + o.dx),
                                                        static_cast<std::int32_t>(y + o.dy)));
        if (takesPlace(v, m)) {
          b = h;
          m = v;
        }
      }
      const SampleOffset o = sampleOffset(b, step.x, step.y, window.length);
      if (!inside(x + o.dx, y + o.dy, W, H)) continue;
      result.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                      source.pixel(static_cast<std::int32_t>(x + o.dx), static_cast<std::int32_t>(y + o.dy)));
    }
  }
}

void deepVaryingDarkestPass(const ConstSamples& source, const Samples& result, const StepGrid& grid) {
  if (!(source.layout == result.layout)) throw std::logic_error("layouts differ");
  const SampleLayout& l = source.layout;
  const std::size_t bytes = sampleBytes(l.type);
  const std::int64_t W = l.widthPx, H = l.heightPx;
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      const GridStep step = grid.stepAt(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (step == GridStep{}) continue;
      const SampleWindow window = sampleWindow(step.x, step.y);
      const std::int64_t d = window.half;
      if (!searched(x, y, d, W, H)) continue;
      double m = kNoLevel<double>;
      std::int64_t b = kStartH;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const SampleOffset o = sampleOffset(h, step.x, step.y, window.length);
        const double v = level(source, x + o.dx, y + o.dy);
        if (takesPlace(v, m)) {
          b = h;
          m = v;
        }
      }
      if (std::isnan(m)) continue;  // every sample NaN or blank: its own value
      const SampleOffset o = sampleOffset(b, step.x, step.y, window.length);
      for (std::int32_t ch = 0; ch < l.channels; ++ch) {
        std::memcpy(static_cast<char*>(result.origin) + sampleIndex(l, x, y, ch) * static_cast<std::ptrdiff_t>(bytes),
                    static_cast<const char*>(source.origin) +
                        sampleIndex(l, x + o.dx, y + o.dy, ch) * static_cast<std::ptrdiff_t>(bytes),
                    bytes);
      }
    }
  }
}

}  // namespace destreak::filter::reference
