/*
 * Presents a deep picture as 8-bit colour words. The constructors settle the range, by scanning
 * the stored samples or from given bounds; each read then turns stored samples into physical
 * values, maps them and packs the channels. The picture is held by reference and must outlive the
 * source.
 */
#include "commands/sample_colours.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "commands/sample_file.h"

namespace destreak {

// The lowest and highest finite stored colour values, in one pass over the
// samples in storage order.
template <class T>
void storedRange(const SamplePicture& picture, double& lo, double& hi) {
  const SampleShape& s = picture.shape();
  const auto* samples = reinterpret_cast<const T*>(picture.data());
  const std::size_t count = picture.dataBytes() / sizeof(T);
  // In a planar 100 x 50 picture, sample 12000 belongs to plane 12000 / 5000 = 2.
  const std::size_t perPlane = static_cast<std::size_t>(s.widthPx) * static_cast<std::size_t>(s.heightPx);
  T low = std::numeric_limits<T>::max(), high = std::numeric_limits<T>::lowest();
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Alpha is not a colour: the last channel of an interleaved pixel, or
    // the last plane.
    const std::size_t channel = s.planar ? i / perPlane : i % static_cast<std::size_t>(s.channels);
    if (channel >= static_cast<std::size_t>(s.colourChannels)) continue;
    const T v = samples[i];
    if constexpr (std::is_floating_point_v<T>) {
      // A single infinity would otherwise become an end of the range.
      if (!std::isfinite(v)) continue;
    }
    low = std::min(low, v), high = std::max(high, v), any = true;
  }
  // Without a counted value the caller's lo and hi stay as they were.
  if (any) lo = static_cast<double>(low), hi = static_cast<double>(high);
}

SampleColourSource::SampleColourSource(const SamplePicture& picture)
    : picture_(picture), type_(sampleView(picture).layout.type) {
  // The inverted range stands for "nothing found" until the scan overwrites it.
  double lo = 0, hi = -1;
  switch (picture.shape().kind) {
    case SampleKind::UInt8: storedRange<std::uint8_t>(picture, lo, hi); break;
    case SampleKind::UInt16: storedRange<std::uint16_t>(picture, lo, hi); break;
    case SampleKind::Int16: storedRange<std::int16_t>(picture, lo, hi); break;
    case SampleKind::Int32: storedRange<std::int32_t>(picture, lo, hi); break;
    case SampleKind::Float32: storedRange<float>(picture, lo, hi); break;
    case SampleKind::Float64: storedRange<double>(picture, lo, hi); break;
  }
  if (!(lo <= hi)) lo = 0, hi = 1;  // nothing finite
  // Stored to physical; a negative scale swaps the ends.
  double pLo = picture.scale * lo + picture.zero, pHi = picture.scale * hi + picture.zero;
  if (pLo > pHi) std::swap(pLo, pHi);
  // A full scale not above the lowest value is ignored, and the highest value found stays the top.
  if (picture.fullScale > pLo) pHi = picture.fullScale;
  low_ = pLo;
  // A flat picture, say all 7, gets the range 7 .. 8, so that the division below has a width to
  // work with.
  high_ = pHi > pLo ? pHi : pLo + 1;
  perUnit_ = 255.0 / (high_ - low_);
}

// perUnit_ is computed from low_ and high_, so the class must keep declaring it after them.
SampleColourSource::SampleColourSource(const SamplePicture& picture, double low, double high)
    : picture_(picture),
      type_(sampleView(picture).layout.type),
      low_(low),
      high_(high > low ? high : low + 1),
      perUnit_(255.0 / (high_ - low_)) {}

double SampleColourSource::physical(std::int32_t x, std::int32_t y, std::int32_t c) const {
  // The strides count samples; only the finished index is turned into bytes.
  const std::ptrdiff_t index = x * picture_.pixelStride() + y * picture_.rowStride() + c * picture_.planeStride();
  const double v =
      filter::storedValue(type_, picture_.origin() + index * static_cast<std::ptrdiff_t>(picture_.sampleBytes()));
  return picture_.scale * v + picture_.zero;
}

filter::ColourWord SampleColourSource::pixel(std::int32_t x, std::int32_t y) const {
  const SampleShape& s = picture_.shape();
  int channel[3] = {0, 0, 0};
  for (std::int32_t c = 0; c < s.colourChannels; ++c) {
    const double v = physical(x, y, c);
    // This has to come before the cast to int, which is undefined for NaN.
    if (std::isnan(v)) return -1;
    // With a range of 0 .. 1000, a value of 400 gives 400 * 0.255 = 102. Values outside the range,
    // infinities included, are clamped to 0 or 255.
    const double mapped = std::nearbyint((v - low_) * perUnit_);
    channel[c] = static_cast<int>(std::clamp(mapped, 0.0, 255.0));
  }
  if (s.colourChannels == 1) channel[1] = channel[2] = channel[0];
  // Red takes the lowest byte: channels 1, 2, 3 pack to 0x030201.
  return channel[0] | (channel[1] << 8) | (channel[2] << 16);
}

void SampleColourSource::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const {
  for (std::int32_t i = 0; i < n; ++i) out[i] = pixel(x0 + i, y);
}

}  // namespace destreak
