// The darkest-pixel search's rule, for every level type: the one definition
// that the colour-word engine, the deep engine and both references follow.
//
// A pixel's 2d samples are the offsets h = -d .. d - 1 (sample_offsets.h),
// searched in increasing h. The search starts from the offset h = 1 and a
// start level; a sample takes the place of the best so far only when its
// level is strictly lower, so that of equal levels the first in search
// order wins. A NaN level is never the darkest; an integer pixel with a
// missing-value mark (SampleLayout::blank) is searched at a NaN level.
//
// Colour words start at level 768, above the 765 of white: a pixel none of
// whose samples is below it (only words with a high byte are) takes the
// colour at h = 1. Sample levels start at no level at all, which any number
// beats; a pixel whose samples are all NaN keeps its own value.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace destreak::filter {

// The offset the search starts from, and its index in sampleOffsets().
inline constexpr std::int64_t kStartH = 1;
constexpr std::int64_t startOffsetIndex(std::int64_t half) { return half + kStartH; }

inline constexpr std::int32_t kColourStartLevel = 768;

// The winner's index of a sample-level search that no sample moved: the
// pixel keeps its own value.
inline constexpr std::int32_t kKeepOwn = -1;

// "No level yet", where a search over floating-point sample levels starts.
template <class L>
  requires std::is_floating_point_v<L>
inline constexpr L kNoLevel = std::numeric_limits<L>::quiet_NaN();

// Whether a sample of `level` takes the place of `best`. For floating-point
// levels a NaN best is kNoLevel, which any number beats.
// Written with & and | so that the loops calling it stay branch-free and
// are vectorised.
template <class L>
[[gnu::always_inline]] constexpr bool takesPlace(L level, L best) {
  if constexpr (std::is_floating_point_v<L>) {
    return (level < best) | ((best != best) & (level == level));
  } else {
    return level < best;
  }
}

// The search over sample levels after its first sample (index 0): that
// sample when it is a number, else no level yet. Starting from no level
// and taking the first sample gives exactly this, for integers too, which
// have no "no level" value of their own.
template <class L>
[[gnu::always_inline]] constexpr std::int32_t firstSampleIndex(L level) {
  if constexpr (std::is_floating_point_v<L>) {
    return level == level ? 0 : kKeepOwn;
  } else {
    static_cast<void>(level);
    return 0;
  }
}

}  // namespace destreak::filter
