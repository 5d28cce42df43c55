#include "stars/trail_estimate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/errors.h"
#include "synthetic_field.h"
#include "tests/platform/thread_limit.h"

namespace destreak::stars {
namespace {

using testing::FieldSpec;
using testing::makeField;

struct TrailCase {
  const char* name;
  double trailX, trailY;
};

class KnownTrail : public ::testing::TestWithParam<TrailCase> {};

// These fields trail by a running maximum, a ridge whose ends hold each
// star's whole half profile; the summed-light fit reads it as a box longer
// by about the star's width (sqrt(2 pi) sigma, 3 px here). So: the axis
// within a degree and a half of the segment's, and the step's length at
// least the segment's extent and at most 4 px more.
::testing::AssertionResult nearSegment(const TrailEstimate& e, double x, double y) {
  const double pi = 3.14159265358979323846;
  double axis = std::atan2(y, x) * 180 / pi;
  axis = std::fmod(axis + 360, 180.0);
  const double off = std::fmod(std::fabs(e.angleDeg - axis), 180.0);
  const double extent = std::max(std::fabs(x), std::fabs(y));
  const double c = std::max(std::abs(e.step.x), std::abs(e.step.y));
  if (std::min(off, 180 - off) <= 1.5 && c >= extent && c <= extent + 4) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "have (" << e.step.x << ", " << e.step.y << ") want (" << x << ", " << y
                                       << "); angle " << e.angleDeg << " length " << e.lengthPx << " moment length "
                                       << e.momentLengthPx << " stars " << e.starsUsed << " elongation "
                                       << e.medianElongation;
}

TEST_P(KnownTrail, EstimateFindsTheSegment) {
  const TrailCase& c = GetParam();
  FieldSpec spec;
  spec.trailX = c.trailX;
  spec.trailY = c.trailY;
  const TrailEstimate e = estimateTrail(makeField(spec));
  EXPECT_TRUE(nearSegment(e, c.trailX, c.trailY));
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

// A trail across a strong gradient, as vignetting or light pollution gives:
// the tiled background keeps the sky out of the detections.
TEST(TrailEstimate, GradientDoesNotFoolIt) {
  FieldSpec spec;
  spec.skySlopePerPx = 0.25;
  spec.trailX = 5;
  spec.trailY = -3;
  const TrailEstimate e = estimateTrail(makeField(spec));
  EXPECT_TRUE(nearSegment(e, 5, -3));
}

TEST(TrailEstimate, TooFewStarsSaysHowMany) {
  FieldSpec spec;
  spec.stars = 4;
  try {
    estimateTrail(makeField(spec));
    FAIL() << "no error";
  } catch (const ETooFewStars& e) {
    EXPECT_EQ(e.message(), "Found 4 usable stars; at least 10 are needed to measure the trail");
  }
}

struct StepCase {
  double angleDeg;
  std::int32_t c;
  Step want;
};

// The larger coordinate is exactly c, Y >= 0, and X > 0 when Y = 0.
TEST(StepAlong, SignRuleAndScale) {
  const StepCase cases[] = {
      {0, 3, {3, 0}},     {179.9, 3, {3, 0}},  {90, 4, {0, 4}},  {45, 5, {5, 5}},
      {135, 5, {-5, 5}},  {170, 6, {-6, 1}},   {10, 6, {6, 1}},  {63.4, 2, {1, 2}},
      {100, 3, {-1, 3}},  {30, 0, {0, 0}},
  };
  for (const StepCase& c : cases) {
    const Step s = stepAlong(c.angleDeg, c.c);
    EXPECT_EQ(s, c.want) << c.angleDeg << " deg, c " << c.c << ": have (" << s.x << ", " << s.y << ")";
  }
}

// Fewer threads than asked (the system refuses the rest) measure the same.
TEST(TrailEstimate, SameWhenThreadsDoNotStart) {
  FieldSpec spec;
  spec.widthPx = 1024;
  spec.heightPx = 768;
  spec.stars = 400;
  spec.trailX = 5;
  spec.trailY = 3;
  const auto field = makeField(spec);
  StarOptions options;
  options.threads = 8;
  const TrailEstimate all = estimateTrail(field, options);
  for (int allowed : {0, 2}) {
    destreak::testing::ThreadLimit limit(allowed);
    const TrailEstimate some = estimateTrail(field, options);
    EXPECT_EQ(some.step.x, all.step.x);
    EXPECT_EQ(some.step.y, all.step.y);
    EXPECT_EQ(some.starsUsed, all.starsUsed);
    EXPECT_EQ(some.medianElongation, all.medianElongation);
    EXPECT_EQ(some.angleDeg, all.angleDeg);
    EXPECT_GT(destreak::testing::ThreadLimit::refused(), 0);
  }
}

}  // namespace
}  // namespace destreak::stars
