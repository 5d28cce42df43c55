// The measured step, applied once through the real filter engine, makes the
// trailed stars round again. The filter shortens a ridge by 2d - 1 pixels
// (d = c div 2), so one run undoes a trail of odd extent completely; an even
// extent keeps about a pixel of it until the next run, so the fields here
// have odd extents.
#include <gtest/gtest.h>

#include <string>

#include "filter/passes.h"
#include "stars/trail_estimate.h"
#include "synthetic_field.h"

namespace destreak::stars {
namespace {

struct Trail {
  const char* name;
  double x, y;
};

class MeasuredStep : public ::testing::TestWithParam<Trail> {
 protected:
  static filter::Planes& planes() {
    static filter::Planes p;
    return p;
  }
};

TEST_P(MeasuredStep, RoundsTheStars) {
  testing::FieldSpec spec;
  spec.trailX = GetParam().x;
  spec.trailY = GetParam().y;
  testing::MemoryView field = testing::makeField(spec);
  const TrailEstimate e = estimateTrail(field);
  ASSERT_GT(e.medianElongation, 1.5);
  const auto quiet = [](filter::Phase, int) {};
  filter::samplingPass(field, field.widthPx(), field.heightPx(), planes().ref(), quiet);
  filter::darkestPass(field, e.step.x, e.step.y, field.widthPx(), field.heightPx(), planes().ref(), quiet);
  const StarCensus after = findStars(field);
  EXPECT_GE(after.stars.size(), static_cast<std::size_t>(kMinStars));
  EXPECT_LE(medianElongation(after.stars), 1.25)
      << "step (" << e.step.x << ", " << e.step.y << "), before " << e.medianElongation;
}

INSTANTIATE_TEST_SUITE_P(Trails, MeasuredStep,
                         ::testing::Values(Trail{"vertical", 0, 7}, Trail{"horizontal", 7, 0},
                                           Trail{"diagonal", 5, 5}, Trail{"shallow", 9, 2},
                                           Trail{"upward", 3, -5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak::stars
