// R(q): the exact quotient of two integers rounded to the nearest integer,
// halves to the even one, done in integer arithmetic. The one R of the
// engines and of the literal references: a double division followed by
// round-half-even agrees for every quotient the passes form (the tests hold
// it to that), but the integer form needs no floating-point mode and no
// per-pixel division.
#pragma once

#include <cstdint>

#include "platform/errors.h"

namespace destreak::filter {

// R(n / c) for c >= 0. Exact for every n and c with |n| < 2^62. A quotient
// by 0 has no value, as the floating-point unit's 0 / 0: EInvalidOp (the
// step X = Y = 0 meets it at its first pixel).
constexpr std::int64_t roundQuotientHalfEven(std::int64_t n, std::int64_t c) {
  if (c == 0) throw EInvalidOp(Msg::InvalidOp);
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
