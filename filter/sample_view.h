// The filter's view of a deep picture: W x H pixels of `channels` samples of
// one type, at any layout a codec holds them in (interleaved or one plane
// per channel, rows top-down or bottom-up), so that no picture has to be
// rearranged before or after the pass. Strides count samples, not bytes;
// a negative row stride walks a file stored bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace destreak::filter {

enum class SampleType { UInt8, UInt16, Int16, Int32, Float32, Float64 };

std::size_t sampleBytes(SampleType type);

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

}  // namespace destreak::filter
