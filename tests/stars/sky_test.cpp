// The real sky pictures: the trailed tripod frames give the axis their
// source notes give (by eye and by an independent moment measurement); the
// untrailed ones give no step worth applying. The tripods' trails are short
// and summed: 3 to 4 px of drift on stars about 2 px wide, whose half-maximum
// footprint (about 5 x 3 px) understates the drift by half a width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "commands/bitmap_view.h"
#include "codecs/bmp_reader.h"
#include "platform/errors.h"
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
