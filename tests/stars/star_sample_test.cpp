#include "stars/star_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "stars/trail_estimate.h"
#include "synthetic_field.h"

namespace destreak::stars {
namespace {

using testing::FieldSpec;
using testing::makeField;

struct Grid {
  std::int32_t cols, rows;
};

// Every block once, and for each cut of the grid into 2^m x 2^m cells the
// first blocks of the order fall one in each cell, so that a sample cut
// short anywhere is still spread over the whole field.
TEST(SpreadOrder, CoversEveryCellBeforeAnyTwice) {
  for (const Grid g : {Grid{1, 1}, Grid{14, 10}, Grid{5, 9}, Grid{3, 40}, Grid{16, 16}, Grid{7, 2}}) {
    const std::vector<std::int32_t> order = spreadOrder(g.cols, g.rows);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(g.cols * g.rows)) << g.cols << " x " << g.rows;
    EXPECT_EQ(std::set<std::int32_t>(order.begin(), order.end()).size(), order.size()) << g.cols << " x " << g.rows;
    for (int m = 0; m <= 6; ++m) {  // down to cells of one block
      const auto cell = [m](std::int32_t i, std::int32_t n) { return (static_cast<std::int64_t>(i) << m) / n; };
      const std::size_t cells = static_cast<std::size_t>(std::min(1 << m, g.cols)) * static_cast<std::size_t>(std::min(1 << m, g.rows));
      std::set<std::pair<std::int64_t, std::int64_t>> seen;
      for (std::size_t k = 0; k < cells; ++k)
        seen.emplace(cell(order[k] % g.cols, g.cols), cell(order[k] / g.cols, g.rows));
      EXPECT_EQ(seen.size(), cells) << g.cols << " x " << g.rows << ", cut " << (1 << m);
    }
  }
}

// A field of 16 x 12 small blocks, so that the test field is sampled.
class SampledField : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FieldSpec spec;
    spec.widthPx = 640;
    spec.heightPx = 480;
    spec.stars = 400;
    spec.trailX = 6;
    spec.trailY = 2;
    field_ = new testing::MemoryView(makeField(spec));
  }
  static void TearDownTestSuite() { delete field_; }
  static SampleOptions small() {
    SampleOptions o;
    o.blockPx = 40;
    o.marginPx = 16;
    o.enoughStars = 100;
    return o;
  }
  static testing::MemoryView* field_;
};
testing::MemoryView* SampledField::field_ = nullptr;

// The sample stops early with enough stars, and its trail is the whole
// field's.
TEST_F(SampledField, StopsEarlyWithTheWholeFieldsTrail) {
  const StarSample sample = sampleStars(*field_, {}, small());
  EXPECT_EQ(sample.blocks, 16 * 12);
  EXPECT_GE(sample.blocksMeasured, small().minBlocks);
  EXPECT_LT(sample.blocksMeasured, sample.blocks / 2);
  EXPECT_GE(sample.census.stars.size(), 100u);
  const TrailEstimate part = estimateTrail(*field_, sample.census.stars);
  const TrailEstimate whole = estimateTrail(*field_, findStars(*field_).stars);
  EXPECT_EQ(part.step, whole.step) << "sample (" << part.step.x << ", " << part.step.y << ") whole (" << whole.step.x
                                   << ", " << whole.step.y << ")";
  EXPECT_NEAR(part.angleDeg, whole.angleDeg, 2);
}

// Measured to the last block, the blocks find each star of the field once:
// none lost or counted twice where blocks and their margins overlap.
TEST_F(SampledField, EveryBlockTogetherFindsEachStarOnce) {
  SampleOptions all = small();
  all.enoughStars = std::numeric_limits<std::int64_t>::max();
  const StarSample sample = sampleStars(*field_, {}, all);
  EXPECT_EQ(sample.blocksMeasured, sample.blocks);
  const std::vector<Star> whole = findStars(*field_).stars;
  for (const Star& t : sample.census.stars) {
    const auto near = std::count_if(whole.begin(), whole.end(),
                                    [&](const Star& s) { return std::hypot(t.x - s.x, t.y - s.y) < 1; });
    EXPECT_EQ(near, 1) << "sampled star at " << t.x << ", " << t.y;
  }
  EXPECT_EQ(sample.census.stars.size(), whole.size());
  for (const Star& s : whole) {
    const auto near = std::count_if(sample.census.stars.begin(), sample.census.stars.end(),
                                    [&](const Star& t) { return std::hypot(t.x - s.x, t.y - s.y) < 1; });
    EXPECT_EQ(near, 1) << "star at " << s.x << ", " << s.y;
  }
}

// The blocks measured and every figure of the result are the same on any
// number of threads, including more threads than the first round's blocks.
TEST_F(SampledField, ThreadsDoNotChangeTheSample) {
  StarOptions one;
  one.threads = 1;
  const StarSample a = sampleStars(*field_, one, small());
  for (const int threads : {2, 5, 40}) {
    StarOptions many;
    many.threads = threads;
    const StarSample b = sampleStars(*field_, many, small());
    EXPECT_EQ(b.blocksMeasured, a.blocksMeasured) << threads;
    EXPECT_EQ(b.census.detections, a.census.detections) << threads;
    ASSERT_EQ(b.census.stars.size(), a.census.stars.size()) << threads;
    for (std::size_t i = 0; i < a.census.stars.size(); ++i) {
      EXPECT_EQ(b.census.stars[i].x, a.census.stars[i].x) << threads;
      EXPECT_EQ(b.census.stars[i].y, a.census.stars[i].y) << threads;
      EXPECT_EQ(b.census.stars[i].majorVar, a.census.stars[i].majorVar) << threads;
    }
  }
}

// A picture of too few blocks is measured whole: exactly findStars.
TEST(SmallPicture, IsMeasuredWhole) {
  FieldSpec spec;
  spec.trailX = 3;
  spec.trailY = -4;
  const testing::MemoryView field = makeField(spec);
  SampleOptions o;
  o.blockPx = 48;  // 5 x 5 blocks, fewer than twice the 16 a sample needs
  const StarSample sample = sampleStars(field, {}, o);
  const StarCensus whole = findStars(field);
  EXPECT_EQ(sample.blocksMeasured, 1);
  EXPECT_EQ(sample.census.detections, whole.detections);
  ASSERT_EQ(sample.census.stars.size(), whole.stars.size());
  for (std::size_t i = 0; i < whole.stars.size(); ++i) {
    EXPECT_EQ(sample.census.stars[i].x, whole.stars[i].x);
    EXPECT_EQ(sample.census.stars[i].majorVar, whole.stars[i].majorVar);
  }
}

}  // namespace
}  // namespace destreak::stars
