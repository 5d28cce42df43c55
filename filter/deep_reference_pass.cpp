/*
 * For each pixel whose window fits the picture, finds the lowest level along the step's line and
 * copies that sample's whole pixel into the result. Levels and copied values are read from the
 * source alone, while skipped pixels are left untouched, so the result must already hold the
 * source's values.
 */
#include "filter/deep_reference_pass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/errors.h"

namespace destreak::filter::reference {
namespace {

// Ties go to the even neighbour under the default rounding mode: with X = 4, Y = 2, both h = -1
// and h = 1 give a y offset of 0 (-0.5 and 0.5).
std::int64_t R(std::int64_t n, std::int64_t c) {
  if (c == 0) throw EInvalidOp(Msg::InvalidOp);
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) / static_cast<double>(c)));
}

// Counts in samples, not bytes, so raw copies must scale it by the sample size.
std::ptrdiff_t sampleIndex(const SampleLayout& l, std::int64_t x, std::int64_t y, std::int32_t c) {
  if (x < 0 || x >= l.widthPx || y < 0 || y >= l.heightPx) throw std::logic_error("pixel outside the picture");
  return static_cast<std::ptrdiff_t>(x) * l.pixelStride + static_cast<std::ptrdiff_t>(y) * l.rowStride +
         static_cast<std::ptrdiff_t>(c) * l.planeStride;
}

double storedValue(const ConstSamples& s, std::ptrdiff_t i) {
  switch (s.layout.type) {
    case SampleType::UInt8: return static_cast<const std::uint8_t*>(s.origin)[i];
    case SampleType::UInt16: return static_cast<const std::uint16_t*>(s.origin)[i];
    case SampleType::Int16: return static_cast<const std::int16_t*>(s.origin)[i];
    case SampleType::Int32: return static_cast<const std::int32_t*>(s.origin)[i];
    case SampleType::Float32: return static_cast<const float*>(s.origin)[i];
    case SampleType::Float64: return static_cast<const double*>(s.origin)[i];
  }
  return 0;
}

// The level: the sum of the pixel's physical colour values (alpha left out).
double level(const ConstSamples& s, std::int64_t x, std::int64_t y) {
  double sum = 0;
  for (std::int32_t c = 0; c < s.layout.levelChannels; ++c) {
    sum += s.layout.scale * storedValue(s, sampleIndex(s.layout, x, y, c)) + s.layout.zero;
  }
  return sum;
}

}  // namespace

void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t X, std::int32_t Y) {
  if (!(source.layout == result.layout)) throw std::logic_error("layouts differ");
  const SampleLayout& l = source.layout;
  const std::size_t bytes = sampleBytes(l.type);
  const std::int64_t W = l.widthPx, H = l.heightPx;
  // Since |X| and |Y| are at most c, offsets for h in [-d, d - 1] never exceed d, which keeps each
  // sample inside the picture. 64-bit arithmetic keeps h * X from overflowing.
  const std::int64_t c = std::max(std::llabs(X), std::llabs(Y));
  const std::int64_t d = c / 2;
  for (std::int64_t x = d; x <= W - d - 1; ++x) {
    for (std::int64_t y = d; y <= H - d - 1; ++y) {
      bool found = false;
      double m = 0;
      // With c = 1, d is 0 and the search is empty, so this start value picks the source: X = 1, Y
      // = 0 copies the right-hand neighbour.
      std::int64_t b = 1;
      for (std::int64_t h = -d; h <= d - 1; ++h) {
        const double v = level(source, x + R(h * X, c), y + R(h * Y, c));
        // A NaN level is never the darkest.
        if (!std::isnan(v) && (!found || v < m)) {
          found = true;
          b = h;
          m = v;
        }
      }
      // Every sample NaN: the pixel keeps its own value.
      if (d >= 1 && !found) continue;
      const std::int64_t cx = x + R(b * X, c);
      const std::int64_t cy = y + R(b * Y, c);
      if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;  // window length 1 at the edges
      // Runs over channels, not levelChannels, so alpha moves along with the colour.
      for (std::int32_t ch = 0; ch < l.channels; ++ch) {
        std::memcpy(static_cast<char*>(result.origin) + sampleIndex(l, x, y, ch) * static_cast<std::ptrdiff_t>(bytes),
                    static_cast<const char*>(source.origin) + sampleIndex(l, cx, cy, ch) * static_cast<std::ptrdiff_t>(bytes),
                    bytes);
      }
    }
  }
}

}  // namespace destreak::filter::reference
