// The level of a colour word: (v mod 256) + ((v div 256) mod 256) + (v div
// 65536) with C's truncating division. For an ordinary word (high byte 0)
// that is red + green + blue, 0 to 765; the unreadable word -1 gives -1.
// Kept exact for every 32-bit word so that no input can change the winner
// of a search behind our back.
#pragma once

#include <cstdint>

namespace destreak::filter {

inline constexpr std::int32_t kMinLevel = -33278;  // level of the most negative words
inline constexpr std::int32_t kMaxLevel = 33277;

constexpr std::int32_t colourLevel(std::int32_t v) {
  return v % 256 + (v / 256) % 256 + v / 65536;
}

// The same for a 32-bit int or a vector of them, with shifts only: x div
// 256 rounds toward zero by adding 255 to a negative x first, and nesting
// two of them gives v div 65536. Each term stays within 32 bits.
template <class T>
[[gnu::always_inline]] constexpr T colourLevelOf(T v) {
  const T q8 = (v + ((v >> 31) & 255)) >> 8;
  const T q16 = (q8 + ((q8 >> 31) & 255)) >> 8;
  return (v - q8 * 256) + (q8 - q16 * 256) + q16;
}

}  // namespace destreak::filter
