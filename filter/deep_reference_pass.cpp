/*
 * For each pixel at least half a window from every border, tries the offsets along the step, keeps
 * the one whose level wins under takesPlace, and copies that sample's channels into the result.
 * Both level and the copy go through sampleIndex, so a coordinate outside the picture throws
 * before memory is touched. Searches read source alone, so with separate storage no written pixel
 * influences a later one.
 */
#include "filter/deep_reference_pass.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "filter/darkest_rule.h"
#include "filter/sample_offsets.h"

namespace destreak::filter::reference {

std::ptrdiff_t sampleIndex(const SampleLayout& l, std::int64_t x, std::int64_t y, std::int32_t c) {
  if (x < 0 || x >= l.widthPx || y < 0 || y >= l.heightPx) throw std::logic_error("pixel outside the picture");
  // Counts samples, not bytes, so callers multiply by the sample size: strides 3, 30 and 1 put (2,
  // 1), channel 1 at 6 + 30 + 1 = 37.
  return static_cast<std::ptrdiff_t>(x) * l.pixelStride + static_cast<std::ptrdiff_t>(y) * l.rowStride +
         static_cast<std::ptrdiff_t>(c) * l.planeStride;
}

// The level: the sum of the pixel's physical colour values (alpha left out);
// NaN, no level, when a colour sample is the missing-value mark.
double level(const ConstSamples& s, std::int64_t x, std::int64_t y) {
  const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(sampleBytes(s.layout.type));
  double sum = 0;
  for (std::int32_t c = 0; c < s.layout.levelChannels; ++c) {
    const void* sample = static_cast<const char*>(s.origin) + sampleIndex(s.layout, x, y, c) * bytes;
    const double stored = storedValue(s.layout.type, sample);
    // Tested on the stored value, before scaling; one marked channel rules out the whole pixel.
    if (s.layout.isBlank(stored)) return std::numeric_limits<double>::quiet_NaN();
    sum += s.layout.scale * stored + s.layout.zero;
  }
  return sum;
}

void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t X, std::int32_t Y) {
  // Lets the one layout l index both pictures below.
  if (!(source.layout == result.layout)) throw std::logic_error("layouts differ");
  const SampleLayout& l = source.layout;
  const std::size_t bytes = sampleBytes(l.type);
  const std::int64_t W = l.widthPx, H = l.heightPx;
  const SampleWindow window = sampleWindow(X, Y);
  const std::int64_t c = window.length;
  const std::int64_t d = window.half;
  // With W = 10 and d = 2 this visits columns 2 to 7; with W <= 2d, none.
  for (std::int64_t x = d; x <= W - d - 1; ++x) {
    for (std::int64_t y = d; y <= H - d - 1; ++y) {
      double m = kNoLevel<double>;
      std::int64_t b = kStartH;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const SampleOffset o = sampleOffset(h, X, Y, c);
        const double v = level(source, x + o.dx, y + o.dy);
        if (takesPlace(v, m)) {
          b = h;
          m = v;
        }
      }
      // Every sample NaN or blank: the pixel keeps its own value.
      if (d >= 1 && std::isnan(m)) continue;
      // With d = 0 the search loop is empty and b is still kStartH, hence the d >= 1 test above:
      // without it such pixels could be skipped before this call.
      const SampleOffset o = sampleOffset(b, X, Y, c);  // EInvalidOp for X = Y = 0
      const std::int64_t cx = x + o.dx;
      const std::int64_t cy = y + o.dy;
      if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;  // window length 1 at the edges
      for (std::int32_t ch = 0; ch < l.channels; ++ch) {
        std::memcpy(static_cast<char*>(result.origin) + sampleIndex(l, x, y, ch) * static_cast<std::ptrdiff_t>(bytes),
                    static_cast<const char*>(source.origin) + sampleIndex(l, cx, cy, ch) * static_cast<std::ptrdiff_t>(bytes),
                    bytes);
      }
    }
  }
}

}  // namespace destreak::filter::reference
