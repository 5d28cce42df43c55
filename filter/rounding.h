// R(q): the exact quotient of two integers rounded to the nearest integer,
// halves to the even one, done in integer arithmetic. A double division
// followed by round-half-even agrees for every quotient the passes form, but
// the integer form needs no floating-point mode and no per-pixel division.
#pragma once

#include <cstdint>

namespace destreak::filter {

// R(n / c) for c > 0. Exact for every n and c with |n| < 2^62.
constexpr std::int64_t roundQuotientHalfEven(std::int64_t n, std::int64_t c) {
  std::int64_t q = n / c;
  std::int64_t r = n % c;
  if (r < 0) {  // floor division: 0 <= r < c
    q -= 1;
    r += c;
  }
  const std::int64_t twiceR = 2 * r;
  if (twiceR > c || (twiceR == c && (q & 1) != 0)) ++q;
  return q;
}

// The progress percentage of column x out of widthPx (> 0): R(x * 100 / W).
constexpr std::int32_t columnPercent(std::int32_t x, std::int32_t widthPx) {
  return static_cast<std::int32_t>(roundQuotientHalfEven(std::int64_t{x} * 100, widthPx));
}

}  // namespace destreak::filter
