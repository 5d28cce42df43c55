#include "stars/sample_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "stars/level_image.h"
#include "stars/sample_access.h"

namespace destreak::stars {
namespace {

// The least and greatest finite stored colour values.
template <class T>
std::pair<double, double> storedRange(const ConstSamples& s) {
  const SampleLayout& l = s.layout;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::int32_t c = 0; c < l.levelChannels; ++c)
    for (std::int32_t y = 0; y < l.heightPx; ++y) {
      T rowLo = std::numeric_limits<T>::max(), rowHi = std::numeric_limits<T>::lowest();
      for (std::int32_t x = 0; x < l.widthPx; ++x) {
        const T v = storedSample<T>(s.origin, sampleIndex(l, x, y, c));
        if constexpr (std::is_floating_point_v<T>) {
          if (!std::isfinite(v)) continue;
        }
        rowLo = std::min(rowLo, v), rowHi = std::max(rowHi, v);
      }
      if (rowLo <= rowHi) lo = std::min(lo, static_cast<double>(rowLo)), hi = std::max(hi, static_cast<double>(rowHi));
    }
  return {lo, hi};
}

// A stored sample's physical value; NaN for the missing-value mark, which
// has none.
template <class T>
double physical(const SampleLayout& l, T stored) {
  const auto v = static_cast<double>(stored);
  return l.isBlank(v) ? std::numeric_limits<double>::quiet_NaN() : l.scale * v + l.zero;
}

}  // namespace

SampleLevels::SampleLevels(const ConstSamples& samples, double fullScale) : samples_(samples) {
  const SampleLayout& l = samples.layout;
  double lo = 0, hi = 0;
  const bool isFloat = l.type == SampleType::Float32 || l.type == SampleType::Float64;
  if (isFloat || !(fullScale > 0)) {
    std::tie(lo, hi) = withSampleType(l.type, [&]<class T>() { return storedRange<T>(samples); });
    if (!(lo <= hi)) lo = 0, hi = 1;  // nothing finite
  } else {
    // Integers span their type's range: no pass over the picture, and full
    // scale where the format puts it.
    std::tie(lo, hi) = withSampleType(l.type, [&]<class T>() {
      return std::pair<double, double>(static_cast<double>(std::numeric_limits<T>::lowest()),
                                       static_cast<double>(std::numeric_limits<T>::max()));
    });
  }
  // Stored to physical; a negative scale swaps the ends.
  double pLo = l.scale * lo + l.zero, pHi = l.scale * hi + l.zero;
  if (pLo > pHi) std::swap(pLo, pHi);
  // A float picture's range is its own unless the file names a full scale
  // (FITS DATAMAX): then what reaches it is saturated.
  if (fullScale > pLo) pHi = fullScale;
  low_ = pLo;
  high_ = pHi > pLo ? pHi : pLo + 1;
}

SampleLevels::SampleLevels(const ConstSamples& samples, double low, double high)
    : samples_(samples), low_(low), high_(high > low ? high : low + 1) {}

filter::ColourWord SampleLevels::pixel(std::int32_t x, std::int32_t y) const {
  filter::ColourWord w;
  readRow(y, x, 1, &w);
  return w;
}

void SampleLevels::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const {
  const SampleLayout& l = samples_.layout;
  const double perUnit = 255.0 / (high_ - low_);
  withSampleType(l.type, [&]<class T>() {
    for (std::int32_t i = 0; i < n; ++i) {
      int channel[3] = {0, 0, 0};
      bool readable = true;
      for (std::int32_t c = 0; c < std::min(l.levelChannels, 3); ++c) {
        const double v = physical(l, storedSample<T>(samples_.origin, sampleIndex(l, x0 + i, y, c)));
        if (std::isnan(v)) readable = false;
        channel[c] = readable ? static_cast<int>(std::clamp(std::nearbyint((v - low_) * perUnit), 0.0, 255.0)) : 0;
      }
      if (l.levelChannels == 1) channel[1] = channel[2] = channel[0];
      out[i] = readable ? channel[0] | (channel[1] << 8) | (channel[2] << 16) : -1;
    }
  });
}

void SampleLevels::readPhysical(std::int32_t y, std::int32_t x0, std::int32_t n, float* out) const {
  const SampleLayout& l = samples_.layout;
  const std::int32_t channels = std::max(1, l.levelChannels);
  withSampleType(l.type, [&]<class T>() {
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t c = 0; c < channels; ++c)
        *out++ = static_cast<float>(physical(l, storedSample<T>(samples_.origin, sampleIndex(l, x0 + i, y, c))));
  });
}

double SampleLevels::levelQuantum() const {
  const SampleLayout& l = samples_.layout;
  if (l.type == SampleType::Float32 || l.type == SampleType::Float64) return 0;
  const std::int32_t channels = std::max(1, l.levelChannels);
  return std::fabs(l.scale) * (kDeepLevelCount - 1) / (channels * (high_ - low_));
}

void SampleLevels::readLevels(std::int32_t y, std::int32_t x0, std::int32_t n, float* levels, std::uint8_t* flags,
                              int saturatedChannel) const {
  const SampleLayout& l = samples_.layout;
  const std::int32_t channels = std::max(1, l.levelChannels);
  // The sum of the channels over their range, onto the level scale.
  const double top = kDeepLevelCount - 1;
  const double perUnit = top / (channels * (high_ - low_));
  const double base = channels * low_;
  const double limit = low_ + (high_ - low_) * saturatedChannel / 255.0;
  withSampleType(l.type, [&]<class T>() {
    if constexpr (!std::is_floating_point_v<T>) {
      if (l.scale > 0) {
        // Whole numbers in the stored units: the level is a linear function
        // of the stored sum, and the limit a stored value, so the row runs
        // in integers and one multiply (the double path costs twice the
        // 8-bit estimate's time).
        const auto a = static_cast<float>(l.scale * perUnit);
        const auto b = static_cast<float>((channels * l.zero - base) * perUnit);
        const double storedLimit = std::ceil((limit - l.zero) / l.scale);
        const auto lim = static_cast<std::int64_t>(std::clamp(storedLimit, -0x1p62, 0x1p62));
        const auto top32 = static_cast<float>(top);
        // A BLANK outside the type's range marks nothing.
        const bool blanks = l.hasBlank && l.blank >= static_cast<std::int64_t>(std::numeric_limits<T>::lowest()) &&
                            l.blank <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
        // The channel count (and, for samples interleaved without alpha,
        // the strides) fixed at compile time for grey and colour, so that
        // the loop unrolls and vectorises.
        const auto run = [&]<int kChannels, bool kPacked, bool kBlanks>() {
          using Sum = std::conditional_t<(sizeof(T) <= 2), std::int32_t, std::int64_t>;
          const T* q = static_cast<const T*>(samples_.origin) + sampleIndex(l, x0, y, 0);
          const std::ptrdiff_t ps = kPacked ? kChannels : l.pixelStride, cs = kPacked ? 1 : l.planeStride;
          const int nc = kChannels > 0 ? kChannels : channels;
          const auto limS = static_cast<Sum>(std::clamp<std::int64_t>(lim, std::numeric_limits<Sum>::min(), std::numeric_limits<Sum>::max()));
          const auto blank = static_cast<T>(kBlanks ? l.blank : 0);
          for (std::int32_t i = 0; i < n; ++i, q += ps) {
            Sum sum = 0;
            bool flagged = false, missing = false;
            for (int c = 0; c < nc; ++c) {
              const T stored = q[c * cs];
              const Sum v = stored;
              flagged |= v >= limS;
              if constexpr (kBlanks) missing |= stored == blank;
              sum += v;
            }
            const float level = std::clamp(static_cast<float>(sum) * a + b, 0.0f, top32);
            levels[i] = missing ? 0.0f : level;
            flags[i] = (flagged || missing) ? kSaturatedFlag : 0;
          }
        };
        const bool packed = l.pixelStride == channels && (channels == 1 || l.planeStride == 1);
        if (blanks) run.template operator()<0, false, true>();
        else if (channels == 3 && packed) run.template operator()<3, true, false>();
        else if (channels == 1 && packed) run.template operator()<1, true, false>();
        else if (channels == 3) run.template operator()<3, false, false>();
        else run.template operator()<0, false, false>();
        return;
      }
    }
    for (std::int32_t i = 0; i < n; ++i) {
      double sum = 0;
      bool flagged = false;
      for (std::int32_t c = 0; c < channels; ++c) {
        const double v = physical(l, storedSample<T>(samples_.origin, sampleIndex(l, x0 + i, y, c)));
        // NaN fails every comparison: flagged, never a star nor sky.
        flagged |= !(v < limit);
        sum += v;
      }
      levels[i] = std::isnan(sum) ? 0.0f : static_cast<float>(std::clamp((sum - base) * perUnit, 0.0, top));
      flags[i] = flagged ? kSaturatedFlag : 0;
    }
  });
}

}  // namespace destreak::stars
