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

}  // namespace destreak::filter
