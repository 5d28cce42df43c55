/*
 * Converts rows between stored samples and physical values (scale * stored + zero), and puts
 * source pixels back wherever a star mask is clear. Reading and writing walk pixels and channels
 * in the same order, so a row read into a buffer can be altered there and written back. The mask
 * step skips the conversion and copies raw sample bytes.
 */
#include "stars/sample_channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "stars/sample_access.h"

namespace destreak::stars {

void SampleChannels::read(std::int32_t y, std::int32_t x0, std::int32_t n, double* out) const {
  const SampleLayout& l = samples_.layout;
  const int nc = channels();
  withSampleType(l.type, [&]<class T>() {
    const auto* base = static_cast<const std::byte*>(samples_.origin);
    for (std::int32_t i = 0; i < n; ++i)
      for (int c = 0; c < nc; ++c) {
        *out++ = l.scale * static_cast<double>(storedSample<T>(base, sampleIndex(l, x0 + i, y, c))) + l.zero;
      }
  });
}

// Needs an object built from Samples, since the ConstSamples constructor leaves writable_ null.
// Channels beyond those counted by channels() stay untouched.
void SampleChannels::write(std::int32_t y, std::int32_t x0, std::int32_t n, const double* in) {
  const SampleLayout& l = samples_.layout;
  const int nc = channels();
  withSampleType(l.type, [&]<class T>() {
    auto* base = static_cast<std::byte*>(writable_);
    for (std::int32_t i = 0; i < n; ++i)
      for (int c = 0; c < nc; ++c) {
        const double stored = (*in++ - l.zero) / l.scale;
        T v;
        if constexpr (std::is_floating_point_v<T>) {
          v = static_cast<T>(stored);
        } else {
          // Clamped before the cast, because converting an out-of-range double to an integer is
          // undefined. With Int16, scale 1 and zero 32768, 40000.6 is stored as 7233, and 70000
          // stops at 32767.
          v = static_cast<T>(std::clamp(std::round(stored), static_cast<double>(std::numeric_limits<T>::lowest()),
                                        static_cast<double>(std::numeric_limits<T>::max())));
        }
        std::memcpy(base + sampleIndex(l, x0 + i, y, c) * static_cast<std::ptrdiff_t>(sizeof(T)), &v, sizeof v);
      }
  });
}

void keepOutsideMask(const ConstSamples& source, const Samples& result, const StarMask& mask) {
  // The two may lie at strides of their own (a caller's view read where it
  // lies, the result compact): each is addressed by its own layout.
  const SampleLayout& l = source.layout;
  const SampleLayout& r = result.layout;
  // The source's sample size serves both sides, so the result must hold the same type; it and the
  // mask must also cover the source's width and height.
  const auto bytes = withSampleType(l.type, []<class T>() { return static_cast<std::ptrdiff_t>(sizeof(T)); });
  const auto* from = static_cast<const std::byte*>(source.origin);
  auto* to = static_cast<std::byte*>(result.origin);
  for (std::int32_t y = 0; y < l.heightPx; ++y) {
    const std::uint8_t* m = mask.row(y);
    for (std::int32_t x = 0; x < l.widthPx; ++x) {
      if (m[x]) continue;
      for (std::int32_t c = 0; c < l.channels; ++c) {
        std::memcpy(to + sampleIndex(r, x, y, c) * bytes, from + sampleIndex(l, x, y, c) * bytes,
                    static_cast<std::size_t>(bytes));
      }
    }
  }
}

}  // namespace destreak::stars
