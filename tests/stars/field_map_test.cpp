// The field map on fields whose trail turns across the frame, and on
// uniform ones: what it measures, and what the varying-step pass leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <vector>

#include "camera_field.h"
#include "filter/step_grid.h"
#include "filter/varying_pass.h"
#include "stars/field_map.h"
#include "stars/median.h"
#include "stars/step_choice.h"
#include "turning_field.h"

namespace destreak::stars {
namespace {

using testing::Turning;

filter::StepGrid gridOf(const FieldMap& map) {
  std::vector<filter::GridStep> steps;
  for (const MapRegion& r : map.regions) steps.push_back({r.step.x, r.step.y});
  return filter::StepGrid(map.widthPx, map.heightPx, map.columns, map.rows, std::move(steps));
}

struct Rounding {
  double before = 0, after = 0, worstRegion = 0;
};

// The same stars before and after (matched by position), their median
// elongation over the field and the worst of a 4 x 4 grid of regions.
Rounding roundingOf(const StarCensus& before, const filter::PictureSource& after) {
  StarOptions options;
  options.detectionNoise = before.medianNoise;
  const std::vector<Star> later = findStars(after, options).stars;
  Rounding out;
  std::vector<double> b, a;
  std::vector<std::vector<double>> regions(16);
  for (const Star& s : before.stars) {
    const auto match = std::find_if(later.begin(), later.end(), [&](const Star& t) {
      return std::hypot(t.x - s.x, t.y - s.y) <= kMatchPx;
    });
    if (match == later.end()) continue;
    b.push_back(s.elongation);
    a.push_back(match->elongation);
    const int c = std::clamp(static_cast<int>(4 * s.x / after.widthPx()), 0, 3);
    const int r = std::clamp(static_cast<int>(4 * s.y / after.heightPx()), 0, 3);
    regions[static_cast<std::size_t>(r * 4 + c)].push_back(match->elongation);
  }
  out.before = median(b);
  out.after = median(a);
  for (auto& region : regions)
    if (region.size() >= 5) out.worstRegion = std::max(out.worstRegion, median(region));
  return out;
}

struct TurningCase {
  const char* name;
  Turning kind;
  double turnDeg;
  std::uint32_t seed;
};

class TurningField : public ::testing::TestWithParam<TurningCase> {};

TEST_P(TurningField, MapFollowsTheTrailAndRoundsEveryRegion) {
  const TurningCase& c = GetParam();
  testing::CameraSetup setup = testing::turningSetup(c.kind, 1200, 900, 900, c.seed, c.turnDeg);
  auto t0 = std::chrono::steady_clock::now();
  testing::CameraField field = testing::makeCameraField(setup);
  auto t1 = std::chrono::steady_clock::now();
  const StarCensus before = findStars(field.picture);
  auto t2 = std::chrono::steady_clock::now();
  const FieldMap map = measureFieldMap(field.picture, before.stars);
  auto t3 = std::chrono::steady_clock::now();
  std::printf("gen %.2f find %.2f map %.2f\n", std::chrono::duration<double>(t1-t0).count(), std::chrono::duration<double>(t2-t1).count(), std::chrono::duration<double>(t3-t2).count());
  for (const MapRegion& r : map.regions) { const auto t = setup.localTrail(r.centreX, r.centreY); std::printf("  (%d,%d) step %d,%d ang %.0f len %.1f stars %d %s | true ang %.0f len %.1f\n", r.column, r.row, r.step.x, r.step.y, r.angleDeg, r.lengthPx, r.stars, r.smoothed?"S":"", std::fmod(t.angleDeg+360,180), t.lengthPx); }
  EXPECT_FALSE(map.uniform) << "spread " << map.stepSpreadPx << " px";
  EXPECT_GE(map.measuredRegions, 9);
  for (double scale : {1.0, 1.15, 1.3, 1.5}) {
    FieldMap m = map;
    for (MapRegion& r : m.regions) { r.step.x = (int)std::lround(r.step.x*scale); r.step.y = (int)std::lround(r.step.y*scale);}
    testing::MemoryView copy = field.picture;
    filter::varyingDarkestPass(copy, gridOf(m), [](filter::Phase, int) {});
    const Rounding q = roundingOf(before, copy);
    std::printf("scale %.1f: %.3f worst %.3f\n", scale, q.after, q.worstRegion);
  }
  filter::varyingDarkestPass(field.picture, gridOf(map), [](filter::Phase, int) {});
  const Rounding r = roundingOf(before, field.picture);
  std::printf("%s: %dx%d regions, coherence %.2f, spread %.1f px %.0f deg; elongation %.3f -> %.3f, worst region %.3f\n",
              c.name, map.columns, map.rows, map.coherence, map.stepSpreadPx, map.spreadDeg, r.before, r.after,
              r.worstRegion);
  EXPECT_LE(r.after, 1.25);
  EXPECT_LE(r.worstRegion, 1.4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TurningField,
                         ::testing::Values(TurningCase{"rotation150", Turning::Rotation, 150, 1},
                                           TurningCase{"rotation60", Turning::Rotation, 60, 2},
                                           TurningCase{"rotation30", Turning::Rotation, 30, 3},
                                           TurningCase{"coma", Turning::Coma, 180, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A field trailed one way is uniform, its regions' steps all near the
// common one; a round one too (its short steps differ by little).
TEST(FieldMap, UniformFieldsAreUniform) {
  for (const double trail : {0.0, 6.0, 14.0}) {
    for (std::uint32_t seed : {1u, 2u}) {
      testing::CameraSetup setup;
      setup.widthPx = 1200, setup.heightPx = 900, setup.stars = 700, setup.seed = seed;
      setup.trailPx = trail, setup.trailAngleDeg = 35;
      const testing::CameraField field = testing::makeCameraField(setup);
      const FieldMap map = measureFieldMap(field.picture, findStars(field.picture).stars);
      EXPECT_TRUE(map.uniform) << "trail " << trail << " seed " << seed << ": spread " << map.stepSpreadPx;
    }
  }
}

}  // namespace
}  // namespace destreak::stars
namespace destreak::stars {
TEST(FieldMapProbe, UniformBaseline) {
  for (double trail : {5.0, 9.0, 13.0}) for (double ang : {3.0, 15.0}) {
    testing::CameraSetup setup;
    setup.widthPx = 1200, setup.heightPx = 900, setup.stars = 900, setup.seed = 3, setup.separationPx = 2;
    setup.trailPx = trail, setup.trailAngleDeg = ang;
    testing::CameraField field = testing::makeCameraField(setup);
    const StarCensus before = findStars(field.picture);
    const TrailEstimate e = estimateTrail(field.picture, before.stars);
    for (int dc : {-1, 0, 1}) {
      testing::MemoryView copy = field.picture;
      Step s = stepAlong(e.angleDeg, std::max(std::abs(e.step.x), std::abs(e.step.y)) + dc);
      filter::varyingDarkestPass(copy, filter::StepGrid(1200, 900, 1, 1, {{s.x, s.y}}), [](filter::Phase, int) {});
      const Rounding q = roundingOf(before, copy);
      std::printf("trail %.0f ang %.0f step %d,%d: %.3f -> %.3f worst %.3f\n", trail, ang, s.x, s.y, q.before, q.after, q.worstRegion);
    }
  }
}
}
