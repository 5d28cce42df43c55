// Samples copied with their bytes reversed: the big-endian files' (FITS,
// big-endian TIFF) own order to and from the machine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace destreak {

// `bytes` bytes of `sampleBytes`-byte samples (1, 2, 4 or 8) from `in` to
// `out`, each sample's bytes reversed. One fixed-size swap per sample,
// which the compiler turns into vector shuffles: a byte-by-byte loop cost a
// fifth of a streamed float FITS run.
inline void copySwapped(const std::byte* in, std::byte* out, std::size_t bytes, std::size_t sampleBytes) {
  auto each = [&](auto sample) {
    using T = decltype(sample);
    for (std::size_t i = 0; i + sizeof(T) <= bytes; i += sizeof(T)) {
      T v;
      std::memcpy(&v, in + i, sizeof(T));
      if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
      if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
      if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
      std::memcpy(out + i, &v, sizeof(T));
    }
  };
  switch (sampleBytes) {
    case 2: return each(std::uint16_t{});
    case 4: return each(std::uint32_t{});
    case 8: return each(std::uint64_t{});
    default: std::memcpy(out, in, bytes);
  }
}

}  // namespace destreak
