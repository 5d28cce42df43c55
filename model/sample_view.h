// The picture model for typed samples, shared by the codecs, the filter and
// the star tools: W x H pixels of `channels` samples of one type, at any
// layout a codec holds them in (interleaved or one plane per channel, rows
// top-down or bottom-up), so that no picture has to be rearranged between
// reading, filtering and writing. Strides count samples, not bytes; a
// negative row stride walks a file stored bottom row first. Standard C++
// only: every layer may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace destreak {

enum class SampleType { UInt8, UInt16, Int16, Int32, Float32, Float64 };

constexpr std::size_t sampleBytes(SampleType type) {
  switch (type) {
    case SampleType::UInt8: return 1;
    case SampleType::UInt16:
    case SampleType::Int16: return 2;
    case SampleType::Int32:
    case SampleType::Float32: return 4;
    case SampleType::Float64: return 8;
  }
  return 1;
}

namespace detail {
template <class T>
inline double storedAs(const void* sample) {
  T v;
  std::memcpy(&v, sample, sizeof v);  // a sample of a packed row need not be aligned
  return static_cast<double>(v);
}
}  // namespace detail

// The stored sample at `sample` as a double, exactly: every value of every
// type has one. Inline, since the star tools' adapter reads each sample
// through it.
inline double storedValue(SampleType type, const void* sample) {
  switch (type) {
    case SampleType::UInt8: return detail::storedAs<std::uint8_t>(sample);
    case SampleType::UInt16: return detail::storedAs<std::uint16_t>(sample);
    case SampleType::Int16: return detail::storedAs<std::int16_t>(sample);
    case SampleType::Int32: return detail::storedAs<std::int32_t>(sample);
    case SampleType::Float32: return detail::storedAs<float>(sample);
    case SampleType::Float64: return detail::storedAs<double>(sample);
  }
  return 0;
}

struct SampleLayout {
  SampleType type = SampleType::UInt8;
  std::int32_t widthPx = 0, heightPx = 0;
  std::int32_t channels = 1;
  // The first levelChannels channels make the level; the rest (alpha) are
  // carried along with the pixel but do not make it brighter.
  std::int32_t levelChannels = 1;
  std::ptrdiff_t pixelStride = 1, rowStride = 0, planeStride = 0;
  // Physical value = scale * stored + zero (FITS BSCALE, BZERO). A positive
  // scale keeps the stored values' order, so the fast pass compares stored
  // sums; a negative one reverses it.
  double scale = 1, zero = 0;
  // An integer picture's missing-value mark (FITS BLANK), as stored: such a
  // sample has no value, as a NaN has none, so its pixel is never the
  // darkest. Never set for floating-point types.
  bool hasBlank = false;
  std::int64_t blank = 0;

  // Whether the stored value `stored` is the missing-value mark.
  constexpr bool isBlank(double stored) const {
    return hasBlank && type != SampleType::Float32 && type != SampleType::Float64 &&
           stored == static_cast<double>(blank);
  }

  friend bool operator==(const SampleLayout&, const SampleLayout&) = default;
};

// Read-only samples: `origin` is channel 0 of pixel (0, 0).
struct ConstSamples {
  SampleLayout layout;
  const void* origin = nullptr;
};

struct Samples {
  SampleLayout layout;
  void* origin = nullptr;
  operator ConstSamples() const { return {layout, origin}; }
};

}  // namespace destreak
