// A picture that gives its levels itself, at its own depth, instead of
// through 8-bit colour words: the star code asks for it (dynamic_cast) and
// reads float levels on a scale of kDeepLevelCount - 1 from the picture's
// lowest value to its full scale, unrounded, so that a deep stack's noise
// far below one step of that scale is still measured.
#pragma once

#include <cstdint>

namespace destreak::stars {

// The span of a deep picture's levels: the scale that the 8-bit tools'
// figures (thresholds, the noise floor) were tuned against, kept so that a
// 16-bit frame is measured on the same footing; the levels between the
// steps are kept.
inline constexpr int kDeepLevelCount = 1 << 14;

// Per-pixel marks beside the levels.
inline constexpr std::uint8_t kSaturatedFlag = 1;  // a channel at the limit, or unreadable
inline constexpr std::uint8_t kCandidateFlag = 2;  // the star search's detection mark

class LevelRows {
 public:
  virtual ~LevelRows() = default;
  // Levels and marks of pixels (x0 .. x0+n-1, y): kSaturatedFlag for a
  // pixel with a channel at the saturation limit or an unreadable (NaN,
  // BLANK) sample, whose level is 0. `saturatedChannel` is StarOptions'
  // limit, in 255ths of full scale. Safe to call from several threads at
  // once.
  virtual void readLevels(std::int32_t y, std::int32_t x0, std::int32_t n, float* levels, std::uint8_t* flags,
                          int saturatedChannel) const = 0;
  // The smallest difference two levels can have (one stored unit of one
  // channel), 0 for floating-point samples: the floor of the noise.
  virtual double levelQuantum() const = 0;
};

}  // namespace destreak::stars
