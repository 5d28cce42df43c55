// The chosen step (the estimate and its neighbours tried), applied once
// through the real filter engine, makes the trailed stars round again. These
// fields trail by a running maximum, a ridge the filter shortens by 2d - 1
// pixels (d = c div 2): one run undoes a trail of odd extent completely, an
// even extent keeps about a pixel of it until the next run, so the fields
// here have odd extents. The summed-light estimate reads a ridge as longer
// than it is (its ends hold the star's whole half profile); the trial of the
// neighbouring steps is what finds the one that fits it.
#include <gtest/gtest.h>

#include <string>

#include "filter_run.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"
#include "synthetic_field.h"

namespace destreak::stars {
namespace {

struct Trail {
  const char* name;
  double x, y;
};

using testing::applyStep;

class MeasuredStep : public ::testing::TestWithParam<Trail> {};

TEST_P(MeasuredStep, RoundsTheStars) {
  testing::FieldSpec spec;
  spec.trailX = GetParam().x;
  spec.trailY = GetParam().y;
  testing::MemoryView field = testing::makeField(spec);
  const StarSample sample = sampleStars(field);
  const TrailEstimate e = estimateTrail(field, sample.census.stars);
  ASSERT_GT(e.medianElongation, 1.5);
  const StepChoice choice = chooseStep(field, e, sample.cores, applyStep);
  EXPECT_TRUE(choice.rounder);
  applyStep(field, choice.step);
  const StarCensus after = findStars(field);
  EXPECT_GE(after.stars.size(), static_cast<std::size_t>(kMinStars));
  EXPECT_LE(medianElongation(after.stars), 1.25)
      << "step (" << choice.step.x << ", " << choice.step.y << "), before " << e.medianElongation;
}

INSTANTIATE_TEST_SUITE_P(Trails, MeasuredStep,
                         ::testing::Values(Trail{"vertical", 0, 7}, Trail{"horizontal", 7, 0},
                                           Trail{"diagonal", 5, 5}, Trail{"shallow", 9, 2},
                                           Trail{"upward", 3, -5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak::stars
