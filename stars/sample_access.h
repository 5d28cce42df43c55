// Reading the typed samples of model/sample_view.h one at a time: the
// sample type as a template parameter, and where a sample sits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/sample_view.h"

namespace destreak::stars {

// f.template operator()<T>() with the samples' C++ type.
template <class F>
decltype(auto) withSampleType(SampleType type, F&& f) {
  switch (type) {
    case SampleType::UInt8: return f.template operator()<std::uint8_t>();
    case SampleType::UInt16: return f.template operator()<std::uint16_t>();
    case SampleType::Int16: return f.template operator()<std::int16_t>();
    case SampleType::Int32: return f.template operator()<std::int32_t>();
    case SampleType::Float32: return f.template operator()<float>();
    case SampleType::Float64: break;
  }
  return f.template operator()<double>();
}

// Channel c of pixel (x, y), in samples from the origin.
inline std::ptrdiff_t sampleIndex(const SampleLayout& l, std::int32_t x, std::int32_t y, std::int32_t c) {
  return x * l.pixelStride + y * l.rowStride + c * l.planeStride;
}

// The sample at `index`, however aligned the buffer is.
template <class T>
T storedSample(const void* origin, std::ptrdiff_t index) {
  T v;
  std::memcpy(&v, static_cast<const std::byte*>(origin) + index * static_cast<std::ptrdiff_t>(sizeof(T)), sizeof v);
  return v;
}

}  // namespace destreak::stars
