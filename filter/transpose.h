// 4 x 4 transposes of 32-bit words in the compilers' generic 16-byte vector
// type (SSE2 on the x86-64 baseline, NEON elsewhere): the passes move every
// pixel between the picture's rows and the planes' columns, and doing it
// four by four is several times faster than one word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace destreak::filter {

using Quad = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Quad loadQuad(const std::int32_t* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

[[gnu::always_inline]] inline void storeQuad(std::int32_t* p, Quad q) { std::memcpy(p, &q, sizeof q); }

// Reads 4 runs of 4 words (run r at src + r * srcStride) and returns the 4
// transposed runs in out[0..3]: out[c][r] = src[r * srcStride + c].
[[gnu::always_inline]] inline void transposeQuads(const std::int32_t* src, std::ptrdiff_t srcStride,
                                                  Quad out[4]) {
  const Quad r0 = loadQuad(src), r1 = loadQuad(src + srcStride);
  const Quad r2 = loadQuad(src + 2 * srcStride), r3 = loadQuad(src + 3 * srcStride);
  const Quad t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
  const Quad t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  const Quad t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
  const Quad t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

}  // namespace destreak::filter
