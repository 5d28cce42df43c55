#include "stars/trail_estimate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/errors.h"
#include "synthetic_field.h"

namespace destreak::stars {
namespace {

using testing::FieldSpec;
using testing::makeField;

struct TrailCase {
  const char* name;
  double trailX, trailY;
};

class KnownTrail : public ::testing::TestWithParam<TrailCase> {};

// The step within one pixel of the segment in each coordinate, with either sign.
TEST_P(KnownTrail, EstimateFindsTheSegment) {
  const TrailCase& c = GetParam();
  FieldSpec spec;
  spec.trailX = c.trailX;
  spec.trailY = c.trailY;
  const TrailEstimate e = estimateTrail(makeField(spec));
  const bool same = std::abs(e.step.x - c.trailX) <= 1 && std::abs(e.step.y - c.trailY) <= 1;
  const bool flipped = std::abs(e.step.x + c.trailX) <= 1 && std::abs(e.step.y + c.trailY) <= 1;
  EXPECT_TRUE(same || flipped) << "have (" << e.step.x << ", " << e.step.y << ") want (" << c.trailX << ", "
                               << c.trailY << "); angle " << e.angleDeg << " length " << e.lengthPx
                               << " moment length " << e.momentLengthPx << " stars " << e.starsUsed
                               << " elongation " << e.medianElongation;
  EXPECT_GE(e.step.y, 0);
  EXPECT_GT(e.coherence, 0.8);
}

INSTANTIATE_TEST_SUITE_P(Directions, KnownTrail,
                         ::testing::Values(TrailCase{"vertical", 0, 6}, TrailCase{"horizontal", 7, 0},
                                           TrailCase{"diagonal", 5, 5}, TrailCase{"shallow", 6, 2},
                                           TrailCase{"upward", 4, -6}, TrailCase{"shortUpward", 3, -2},
                                           TrailCase{"long", -10, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrailEstimate, RoundStarsGiveAtMostOnePixel) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    FieldSpec spec;
    spec.seed = seed;
    const TrailEstimate e = estimateTrail(makeField(spec));
    EXPECT_LE(std::max(std::abs(e.step.x), std::abs(e.step.y)), 1)
        << "seed " << seed << " length " << e.lengthPx << " elongation " << e.medianElongation;
    EXPECT_LT(e.medianElongation, 1.2);
  }
}

}  // namespace
}  // namespace destreak::stars
