// A picture that gives its levels itself, at its own depth, instead of
// through 8-bit colour words: the star code asks for it (dynamic_cast) and
// reads cells of LevelImage's form, with levels on a scale of
// kDeepLevelCount steps from the picture's lowest value to its full scale.
#pragma once

#include <cstdint>

namespace destreak::stars {

// 14 bits: what a two-byte cell holds beside its two flag bits. A linear
// frame's sky noise of 1/1000 of full scale spans some sixteen steps.
inline constexpr int kDeepLevelCount = 1 << 14;

class LevelRows {
 public:
  virtual ~LevelRows() = default;
  // Cells of pixels (x0 .. x0+n-1, y): level, with LevelImage::kSaturatedBit
  // for a pixel with a channel at the saturation limit or an unreadable
  // (NaN) sample. `saturatedChannel` is StarOptions' limit, in 255ths of
  // full scale. Safe to call from several threads at once.
  virtual void readLevels(std::int32_t y, std::int32_t x0, std::int32_t n, std::uint16_t* cells,
                          int saturatedChannel) const = 0;
};

}  // namespace destreak::stars
