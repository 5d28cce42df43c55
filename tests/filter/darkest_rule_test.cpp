// The search's rule on its own: the engines and the references all follow
// it, so a fault in it would pass every comparison between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "filter/darkest_rule.h"

namespace destreak::filter {
namespace {

// The winner's index, kKeepOwn or the start (-2 here) over `levels` in
// search order, as every search is to find it: the first sample takes the
// place of the start when it is a number (sample levels) or below `start`
// (colour words), later ones when strictly lower.
template <class L>
std::int32_t winner(const std::vector<L>& levels, L start, std::int32_t startIndex) {
  L best = start;
  std::int32_t index = startIndex;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (takesPlace(levels[k], best)) best = levels[k], index = static_cast<std::int32_t>(k);
  }
  return index;
}

TEST(DarkestRule, FirstStrictlyLowestWinsForEveryLevelType) {
  constexpr std::int32_t kStart = -2;
  // Colour words: only a level below 768 moves the search off h = 1.
  struct Colour { std::vector<std::int32_t> levels; std::int32_t want; };
  for (const Colour& c : {Colour{{5, 3, 3, 4}, 1}, Colour{{768, 768}, kStart}, Colour{{769, 767, 767}, 1},
                          Colour{{-1, -1}, 0}, Colour{{}, kStart}, Colour{{33277, -33278}, 1}}) {
    EXPECT_EQ(winner(c.levels, kColourStartLevel, kStart), c.want) << ::testing::PrintToString(c.levels);
  }
  // Integer sample levels, at the ends of their types too.
  EXPECT_EQ(winner<std::int64_t>({INT64_MAX, INT64_MAX}, INT64_MAX, kStart), kStart);
  const std::vector<std::int64_t> wide = {INT64_MIN + 1, INT64_MIN, INT64_MIN};
  EXPECT_EQ(winner(wide, INT64_MAX, kStart), 1);
  EXPECT_EQ(firstSampleIndex<std::int64_t>(INT64_MAX), 0);
  EXPECT_EQ(firstSampleIndex<std::uint16_t>(65535), 0);  // a grey picture searched in its own samples

  // Floating-point levels: NaN never wins, any number beats no level, and
  // -0 ties with 0.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Real { std::vector<double> levels; std::int32_t want; };
  for (const Real& r : {Real{{nan, nan}, kKeepOwn}, Real{{nan, inf, nan}, 1}, Real{{inf, inf}, 0},
                        Real{{0.0, -0.0}, 0}, Real{{nan, 2, 1, nan, 1}, 2}, Real{{-inf, nan, -inf}, 0}}) {
    EXPECT_EQ(winner(r.levels, kNoLevel<double>, kKeepOwn), r.want) << ::testing::PrintToString(r.levels);
  }
  EXPECT_EQ(firstSampleIndex(std::numeric_limits<float>::quiet_NaN()), kKeepOwn);
  EXPECT_EQ(firstSampleIndex(-std::numeric_limits<float>::infinity()), 0);
  EXPECT_TRUE(takesPlace(1.0f, kNoLevel<float>));
  EXPECT_FALSE(takesPlace(kNoLevel<float>, kNoLevel<float>));
}

TEST(DarkestRule, StartsAtHOne) {
  for (std::int64_t d : {0, 1, 2, 2500}) EXPECT_EQ(startOffsetIndex(d) - d, 1) << d;
}

}  // namespace
}  // namespace destreak::filter
