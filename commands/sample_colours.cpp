#include "commands/sample_colours.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace destreak {
namespace {

template <class T>
double storedAt(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<double>(v);
}

double stored(SampleKind kind, const std::byte* p) {
  switch (kind) {
    case SampleKind::UInt8: return storedAt<std::uint8_t>(p);
    case SampleKind::UInt16: return storedAt<std::uint16_t>(p);
    case SampleKind::Int16: return storedAt<std::int16_t>(p);
    case SampleKind::Int32: return storedAt<std::int32_t>(p);
    case SampleKind::Float32: return storedAt<float>(p);
    case SampleKind::Float64: return storedAt<double>(p);
  }
  return 0;
}

}  // namespace

SampleColourSource::SampleColourSource(const SamplePicture& picture) : picture_(picture) {
  const SampleShape& s = picture.shape();
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::int32_t y = 0; y < s.heightPx; ++y) {
    for (std::int32_t x = 0; x < s.widthPx; ++x) {
      for (std::int32_t c = 0; c < s.colourChannels; ++c) {
        const double v = physical(x, y, c);
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  if (!(lo <= hi)) lo = 0, hi = 1;  // nothing finite
  if (picture.fullScale > lo) hi = picture.fullScale;
  low_ = lo;
  high_ = hi > lo ? hi : lo + 1;
  perUnit_ = 255.0 / (high_ - low_);
}

SampleColourSource::SampleColourSource(const SamplePicture& picture, double low, double high)
    : picture_(picture), low_(low), high_(high > low ? high : low + 1), perUnit_(255.0 / (high_ - low_)) {}

double SampleColourSource::physical(std::int32_t x, std::int32_t y, std::int32_t c) const {
  const std::ptrdiff_t index = x * picture_.pixelStride() + y * picture_.rowStride() + c * picture_.planeStride();
  const double v = stored(picture_.shape().kind,
                          picture_.origin() + index * static_cast<std::ptrdiff_t>(picture_.sampleBytes()));
  return picture_.scale * v + picture_.zero;
}

filter::ColourWord SampleColourSource::pixel(std::int32_t x, std::int32_t y) const {
  const SampleShape& s = picture_.shape();
  int channel[3] = {0, 0, 0};
  for (std::int32_t c = 0; c < s.colourChannels; ++c) {
    const double v = physical(x, y, c);
    if (std::isnan(v)) return -1;
    const double mapped = std::nearbyint((v - low_) * perUnit_);
    channel[c] = static_cast<int>(std::clamp(mapped, 0.0, 255.0));
  }
  if (s.colourChannels == 1) channel[1] = channel[2] = channel[0];
  return channel[0] | (channel[1] << 8) | (channel[2] << 16);
}

void SampleColourSource::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const {
  for (std::int32_t i = 0; i < n; ++i) out[i] = pixel(x0 + i, y);
}

}  // namespace destreak
