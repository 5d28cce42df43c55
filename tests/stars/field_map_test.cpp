// The field map on fields whose trail turns across the frame, and on
// uniform ones: what it measures, and what the varying-step pass leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  testing::CameraField field = testing::makeCameraField(setup);
  const StarCensus before = findStars(field.picture);
  const FieldMap map = measureFieldMap(field.picture, before.stars);
  // The map follows the true trail at every region's centre.
  for (const MapRegion& r : map.regions) {
    const testing::LocalTrail truth = setup.localTrail(r.centreX, r.centreY);
    if (truth.lengthPx < 6) continue;  // short trails' axes are loose, and matter little
    const double off = std::fmod(std::fabs(r.angleDeg - truth.angleDeg) + 360, 180.0);
    EXPECT_LE(std::min(off, 180 - off), 12) << "region " << r.column << ", " << r.row;
    EXPECT_NEAR(r.lengthPx, truth.lengthPx, 0.25 * truth.lengthPx) << "region " << r.column << ", " << r.row;
  }
  EXPECT_FALSE(map.uniform) << "spread " << map.stepSpreadPx << " px";
  EXPECT_GE(map.measuredRegions, 9);
  // The same grid holding the true trail at each centre: what a perfect
  // measurement would leave, the yardstick for the measured map.
  FieldMap truth = map;
  for (MapRegion& r : truth.regions) {
    const testing::LocalTrail t = setup.localTrail(r.centreX, r.centreY);
    const double rad = t.angleDeg * 3.14159265358979 / 180;
    r.step = stepAlong(t.angleDeg, static_cast<std::int32_t>(std::lround(
                                       t.lengthPx * std::max(std::fabs(std::cos(rad)), std::fabs(std::sin(rad))))));
  }
  testing::MemoryView ideal = field.picture;
  filter::varyingDarkestPass(ideal, gridOf(truth), [](filter::Phase, int) {});
  const Rounding best = roundingOf(before, ideal);
  filter::varyingDarkestPass(field.picture, gridOf(map), [](filter::Phase, int) {});
  const Rounding r = roundingOf(before, field.picture);
  std::printf("%s: %dx%d regions, coherence %.2f, spread %.1f px %.0f deg; elongation %.3f -> %.3f (true map %.3f), "
              "worst region %.3f (true map %.3f)\n",
              c.name, map.columns, map.rows, map.coherence, map.stepSpreadPx, map.spreadDeg, r.before, r.after,
              best.after, r.worstRegion, best.worstRegion);
  EXPECT_LE(r.after, best.after + 0.08);
  EXPECT_LE(r.worstRegion, best.worstRegion + 0.1);
  EXPECT_LE(r.after, 1.45);
  EXPECT_LE(r.worstRegion, 1.75);
}

// Level of the sky down each column (or along each row): the median over
// the field, which stars barely move.
std::vector<double> skyProfile(const filter::PictureSource& p, bool columns) {
  const std::int32_t n = columns ? p.widthPx() : p.heightPx(), m = columns ? p.heightPx() : p.widthPx();
  std::vector<double> out;
  std::vector<double> line(static_cast<std::size_t>(m));
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < m; ++j) {
      const filter::ColourWord w = columns ? p.pixel(i, j) : p.pixel(j, i);
      line[static_cast<std::size_t>(j)] = (w & 255) + ((w >> 8) & 255) + ((w >> 16) & 255);
    }
    out.push_back(median(line));
  }
  return out;
}

// No seam: the sky's level steps no more at a border between regions than
// it does anywhere else (the steps blend pixel by pixel, so a window's
// length changes at no border in particular).
TEST(FieldMap, NoSeamAtRegionBorders) {
  testing::CameraSetup setup = testing::turningSetup(Turning::Coma, 1200, 900, 900, 9);
  testing::CameraField field = testing::makeCameraField(setup);
  const FieldMap map = measureFieldMap(field.picture, findStars(field.picture).stars);
  ASSERT_FALSE(map.uniform);
  filter::varyingDarkestPass(field.picture, gridOf(map), [](filter::Phase, int) {});
  for (const bool columns : {true, false}) {
    const std::vector<double> sky = skyProfile(field.picture, columns);
    const std::int32_t regions = columns ? map.columns : map.rows;
    const std::int32_t size = columns ? map.widthPx : map.heightPx;
    std::vector<double> inside, border;
    const std::int32_t margin = 20;  // the edges the pass leaves alone
    for (std::int32_t i = margin; i < size - margin; ++i) {
      const double jump = std::fabs(sky[static_cast<std::size_t>(i)] - sky[static_cast<std::size_t>(i) - 1]);
      bool atBorder = false;
      for (std::int32_t k = 1; k < regions; ++k) atBorder |= std::abs(i - k * size / regions) <= 1;
      (atBorder ? border : inside).push_back(jump);
    }
    std::sort(inside.begin(), inside.end());
    const double usual = inside[inside.size() * 99 / 100];
    for (const double jump : border) EXPECT_LE(jump, usual) << (columns ? "column" : "row") << " border";
  }
}

// Round the axis of coma the regions' neighbours point every way, and
// their median is no measure of a region: each region keeps its own
// stars' trail there. (Replaced by that median, 2 to 4 regions of each of
// these fields came out 55 to 65 degrees off.) The trail at the very
// centre is shorter than 5 px, its axis loose, and is left out.
TEST(FieldMap, ComaCentreKeepsItsOwnMeasure) {
  for (const std::uint32_t seed : {14u, 24u, 26u}) {
    const testing::CameraSetup setup = testing::turningSetup(Turning::Coma, 1200, 900, 700, seed);
    const testing::CameraField field = testing::makeCameraField(setup);
    const FieldMap map = measureFieldMap(field.picture, findStars(field.picture).stars);
    for (const MapRegion& r : map.regions) {
      const testing::LocalTrail truth = setup.localTrail(r.centreX, r.centreY);
      if (truth.lengthPx < 5) continue;
      const double off = std::fmod(std::fabs(r.angleDeg - truth.angleDeg) + 360, 180.0);
      EXPECT_LE(std::min(off, 180 - off), 20) << "seed " << seed << ", region " << r.column << ", " << r.row
                                              << (r.smoothed ? " (smoothed)" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TurningField,
                         ::testing::Values(TurningCase{"rotation150", Turning::Rotation, 150, 1},
                                           TurningCase{"rotation60", Turning::Rotation, 60, 2},
                                           TurningCase{"rotation30", Turning::Rotation, 30, 3},
                                           TurningCase{"coma", Turning::Coma, 180, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Not a test: whether trying each region's step a little either side
// (length by one, odd lengths included, angle by 2 degrees) would round
// the stars further. Each region takes, of nine maps that shift every
// region's step alike, the step that left half its stars roundest; the
// other half judges it.
// Run with --gtest_also_run_disabled_tests.
TEST_P(TurningField, DISABLED_RegionTrialsAtBestGain) {
  const TurningCase& c = GetParam();
  testing::CameraSetup setup = testing::turningSetup(c.kind, 1200, 900, 900, c.seed + 100, c.turnDeg);
  const testing::CameraField field = testing::makeCameraField(setup);
  const StarCensus before = findStars(field.picture);
  const FieldMap map = measureFieldMap(field.picture, before.stars);
  StarOptions options;
  options.detectionNoise = before.medianNoise;
  StarCensus chooser = before, judge = before;
  chooser.stars.clear(), judge.stars.clear();
  for (std::size_t i = 0; i < before.stars.size(); ++i) (i % 2 ? judge : chooser).stars.push_back(before.stars[i]);
  const auto regionOf = [&](double x, double y) {
    const int col = std::clamp(static_cast<int>(x * map.columns / map.widthPx), 0, map.columns - 1);
    const int row = std::clamp(static_cast<int>(y * map.rows / map.heightPx), 0, map.rows - 1);
    return static_cast<std::size_t>(row * map.columns + col);
  };
  // Per region, the median elongation its stars are left with.
  const auto perRegion = [&](const FieldMap& m) {
    testing::MemoryView after = field.picture;
    filter::varyingDarkestPass(after, gridOf(m), [](filter::Phase, int) {});
    const std::vector<Star> later = findStars(after, options).stars;
    std::vector<std::vector<double>> e(m.regions.size());
    for (const Star& s : chooser.stars) {
      const auto match = std::find_if(later.begin(), later.end(),
                                      [&](const Star& t) { return std::hypot(t.x - s.x, t.y - s.y) <= kMatchPx; });
      if (match != later.end()) e[regionOf(s.x, s.y)].push_back(match->elongation);
    }
    std::vector<double> out;
    for (auto& v : e) out.push_back(v.size() >= 3 ? median(v) : 1e9);
    return std::make_pair(out, roundingOf(judge, after));
  };
  std::vector<FieldMap> trials;
  for (const int dc : {0, -1, 1})
    for (const double da : {0.0, -2.0, 2.0}) {
      FieldMap m = map;
      for (MapRegion& r : m.regions) {
        const std::int32_t len = std::max(std::abs(r.step.x), std::abs(r.step.y));
        if (len < 2) continue;
        r.step = stepAlong(r.angleDeg + da, std::max(2, len + dc));
      }
      trials.push_back(std::move(m));
    }
  std::vector<std::vector<double>> scores;
  for (const FieldMap& m : trials) scores.push_back(perRegion(m).first);
  FieldMap best = map;
  for (std::size_t i = 0; i < map.regions.size(); ++i) {
    std::size_t k = 0;
    for (std::size_t t = 1; t < trials.size(); ++t)
      if (scores[t][i] < scores[k][i] - 0.01) k = t;
    best.regions[i].step = trials[k].regions[i].step;
  }
  const Rounding base = roundingOf(judge, [&] {
    testing::MemoryView after = field.picture;
    filter::varyingDarkestPass(after, gridOf(map), [](filter::Phase, int) {});
    return after;
  }());
  const Rounding tried = perRegion(best).second;
  std::printf("%s: map %.3f (worst %.3f) -> region trials %.3f (worst %.3f)\n", c.name, base.after,
              base.worstRegion, tried.after, tried.worstRegion);
}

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
