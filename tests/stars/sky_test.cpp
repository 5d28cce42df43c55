// The real sky pictures: the trailed tripod frames give the axis their
// source notes give (by eye and by an independent moment measurement); the
// untrailed ones give no step worth applying. The tripods' trails are short
// and summed: 3 to 4 px of drift on stars about 2 px wide, whose half-maximum
// footprint (about 5 x 3 px) understates the drift by half a width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include "commands/bitmap_view.h"
#include "codecs/bmp_reader.h"
#include "filter_run.h"
#include "platform/errors.h"
#include "stars/flux_keeper.h"
#include "stars/star_mask.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {
namespace {

std::string skyFile(const char* name) { return std::string(DESTREAK_TEST_DATA_DIR) + "/sky/" + name; }

TrailEstimate estimateFile(const char* name) {
  Bitmap bitmap = readBmpFile(skyFile(name));
  const BitmapView view(bitmap);
  return estimateTrail(view);
}

double axisDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180 - d);
}

struct Tripod {
  const char* file;
  double axisDeg, toleranceDeg;
};

class TripodFrame : public ::testing::TestWithParam<Tripod> {};

TEST_P(TripodFrame, AxisAgreesWithTheSourceNotes) {
  const TrailEstimate e = estimateFile(GetParam().file);
  EXPECT_LE(axisDistance(e.angleDeg, GetParam().axisDeg), GetParam().toleranceDeg) << "angle " << e.angleDeg;
  EXPECT_GE(std::max(std::abs(e.step.x), std::abs(e.step.y)), 1);
  EXPECT_LE(std::max(std::abs(e.step.x), std::abs(e.step.y)), 4) << "length " << e.lengthPx;
}

INSTANTIATE_TEST_SUITE_P(Sky, TripodFrame,
                         ::testing::Values(Tripod{"tripod_trails_1.bmp", 166, 6}, Tripod{"tripod_trails_2.bmp", 67, 8},
                                           Tripod{"tripod_trails_3.bmp", 100, 12}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 15); });

// The stars found before are found after (at the noise before) under
// --star-mask and --keep-flux, at the step --auto applies to each frame
// (at least 90 %): the pass does not erase the faint ones. Nor does keeping
// them undo the rounding: on the stars the plain pass also keeps, the
// protected results are as round as the plain one (within 0.05: the sky
// inside the mask keeps the source's grain, a little of which joins a
// star's edge) or rounder.
struct KeptCase {
  const char* file;
  Step step;
};

class TripodStars : public ::testing::TestWithParam<KeptCase> {};

TEST_P(TripodStars, MaskAndFluxKeepTheStarsFoundBefore) {
  const Bitmap source = readBmpFile(skyFile(GetParam().file));
  const BitmapSource view(source);
  StarOptions withFootprints;
  withFootprints.keepFootprints = true;
  const StarCensus before = findStars(view, withFootprints);
  const Step step = GetParam().step;
  const StarMask mask = makeStarMask(view.widthPx(), view.heightPx(), before.footprints, step, wingMarginPx(before.stars));
  const FluxKeeper keeper(view, mask, before.footprints, restoredSigmaPx(before.stars));
  StarOptions atBefore;
  atBefore.detectionNoise = before.medianNoise;
  // Per star before, its elongation after (NaN: not found), per protection.
  std::vector<std::vector<double>> after(3);
  for (int protection = 0; protection < 3; ++protection) {
    Bitmap result = readBmpFile(skyFile(GetParam().file));
    BitmapView out(result);
    if (protection == 0) {
      testing::applyStep(out, step);
    } else {
      MaskedSink sink(out, mask);
      testing::applyStep(sink, step);
      keeper.restore(out, protection == 2);
    }
    const std::vector<Star> found = findStars(out, atBefore).stars;
    for (const Star& b : before.stars) {
      double best = kMatchPx, e = std::nan("");
      for (const Star& a : found)
        if (const double d = std::hypot(a.x - b.x, a.y - b.y); d <= best) best = d, e = a.elongation;
      after[static_cast<std::size_t>(protection)].push_back(e);
    }
  }
  std::vector<double> common[3];
  double kept[3] = {0, 0, 0};
  for (std::size_t i = 0; i < before.stars.size(); ++i) {
    for (int k = 0; k < 3; ++k) kept[k] += !std::isnan(after[static_cast<std::size_t>(k)][i]);
    if (std::any_of(after.begin(), after.end(), [&](const std::vector<double>& e) { return std::isnan(e[i]); })) continue;
    for (int k = 0; k < 3; ++k) common[k].push_back(after[static_cast<std::size_t>(k)][i]);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? std::nan("") : v[v.size() / 2];
  };
  const double n = static_cast<double>(before.stars.size());
  std::printf("| %s | %zu | %.0f / %.0f / %.0f | %.3f / %.3f / %.3f (%zu) |\n", GetParam().file, before.stars.size(), kept[0],
              kept[1], kept[2], median(common[0]), median(common[1]), median(common[2]), common[0].size());
  EXPECT_GE(kept[1], 0.9 * n) << "--star-mask";
  EXPECT_GE(kept[2], 0.9 * n) << "--keep-flux";
  EXPECT_LE(median(common[1]), median(common[0]) + 0.05) << "--star-mask";
  EXPECT_LE(median(common[2]), median(common[0]) + 0.05) << "--keep-flux";
}

INSTANTIATE_TEST_SUITE_P(Sky, TripodStars,
                         ::testing::Values(KeptCase{"tripod_trails_1.bmp", {2, 0}}, KeptCase{"tripod_trails_2.bmp", {1, 3}},
                                           KeptCase{"tripod_trails_3.bmp", {0, 2}}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 15); });

// Round stars and galaxies: a step of at most 1, or too few clean stars.
TEST(UntrailedSky, GivesNoStepToApply) {
  for (const char* name : {"allsky_svalbard.bmp", "star_tracker.bmp", "star_tracker_grey8.bmp", "hubble_xdf.bmp"}) {
    try {
      const TrailEstimate e = estimateFile(name);
      EXPECT_LE(std::max(std::abs(e.step.x), std::abs(e.step.y)), 1) << name << ": length " << e.lengthPx;
    } catch (const ETooFewStars&) {
    }
  }
}

}  // namespace
}  // namespace destreak::stars
