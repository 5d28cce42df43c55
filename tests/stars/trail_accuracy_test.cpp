// The trail estimate on fields made as a camera makes them (the light summed
// along the drift), over 12 angles, Moffat and Gaussian stars of FWHM 1.5 to
// 6 and the lengths users meet: the measured step against the true one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_field.h"
#include "filter_run.h"
#include "platform/errors.h"
#include "stars/median.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {
namespace {

using testing::CameraSetup;
using testing::Psf;
using testing::applyStep;

constexpr double kPi = 3.14159265358979323846;

double axisDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180 - d);
}

// The filter's step for a drift of length L: its extent along the larger
// coordinate, the trail's length minus its width.
double trueC(double lengthPx, double angleDeg) {
  const double a = angleDeg * kPi / 180;
  return lengthPx * std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
}

// The median elongation of the field's stars after the step, matched to
// the same stars before.
double elongationAfter(const testing::CameraField& field, const StarCensus& before, Step step) {
  testing::MemoryView copy = field.picture;
  applyStep(copy, step);
  return compareRoundness(before, copy).elongationAfter;
}

struct LengthCase {
  double lengthPx;
  Psf psf;
};

class SummedTrail : public ::testing::TestWithParam<LengthCase> {};

CameraSetup fieldFor(double lengthPx, Psf psf, int k) {
  CameraSetup setup;
  setup.psf = psf;
  setup.trailPx = lengthPx;
  setup.trailAngleDeg = 15.0 * k + 4;
  setup.fwhmPx = 1.5 + 4.5 * k / 11.0;
  setup.widthPx = setup.heightPx = 512 + static_cast<std::int32_t>(8 * lengthPx);
  setup.stars = 150;
  setup.seed = 100 + static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(lengthPx) * 31u;
  return setup;
}

// Per length, over 12 angles and widths from 1.5 to 6 px: the median
// measured c within 10 % of the true one from 6 px on and within a pixel
// below; the axis within a degree; and the step --auto chooses leaves the
// stars no less round than the true step does (within 0.05).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESTREAK_UNDER_ASAN 1
#endif
#endif

TEST_P(SummedTrail, StepMatchesTheDrift) {
  const LengthCase& lc = GetParam();
#if defined(DESTREAK_UNDER_ASAN)
  // The longer trails run the same code on larger fields: under the
  // sanitizers they would take minutes for no more coverage.
  if (lc.lengthPx > 6) GTEST_SKIP() << "trails longer than 6 px skipped under AddressSanitizer";
#endif
  std::vector<double> ratio, miss, angleError, autoElongation, trueElongation;
  for (int k = 0; k < 12; ++k) {
    const CameraSetup setup = fieldFor(lc.lengthPx, lc.psf, k);
    const testing::CameraField field = testing::makeCameraField(setup);
    const StarSample sample = sampleStars(field.picture);
    const TrailEstimate e = estimateTrail(field.picture, sample.census.stars);
    const double c = std::max(std::abs(e.step.x), std::abs(e.step.y));
    const double want = trueC(lc.lengthPx, setup.trailAngleDeg);
    ratio.push_back(c / want);
    miss.push_back(c - want);
    angleError.push_back(axisDistance(e.angleDeg, setup.trailAngleDeg));

    const StepChoice choice = chooseStep(field.picture, e, sample.cores, applyStep);
    const Step trueStep = stepAlong(setup.trailAngleDeg, static_cast<std::int32_t>(std::lround(want)));
    const StarCensus before = findStars(field.picture);
    autoElongation.push_back(elongationAfter(field, before, choice.step));
    trueElongation.push_back(elongationAfter(field, before, trueStep));
    std::printf("L %4.1f %-8s fwhm %.2f angle %5.1f: c %2.0f true %5.2f length %5.2f fwhm %.2f angle %6.2f stars %3d "
                "elongation %.2f, after --auto (%d, %d) %.3f, after the true step (%d, %d) %.3f\n",
                lc.lengthPx, lc.psf == Psf::Moffat ? "Moffat" : "Gaussian", setup.fwhmPx, setup.trailAngleDeg, c, want,
                e.lengthPx, e.fwhmPx, e.angleDeg, e.starsUsed, e.medianElongation, choice.step.x, choice.step.y,
                autoElongation.back(), trueStep.x, trueStep.y, trueElongation.back());
  }
  const double r = median(ratio), m = median(miss), a = median(angleError);
  const double ea = median(autoElongation), et = median(trueElongation);
  std::printf("L %4.1f: median c/true %.3f, c - true %.2f, angle error %.2f deg, elongation after --auto %.3f, after the "
              "true step %.3f\n", lc.lengthPx, r, m, a, ea, et);
  if (lc.lengthPx >= 6) {
    EXPECT_GE(r, 0.9);
    EXPECT_LE(r, 1.1);
  } else {
    EXPECT_LE(std::fabs(m), 1.0);
  }
  EXPECT_LE(a, lc.lengthPx >= 6 ? 1.0 : 2.0);
  EXPECT_LE(ea, et + 0.05);
}

// Thin stars (FWHM 1.5 to 2) on long trails, where slanted samples fall
// unevenly on the grid and the measured length's step leaves them
// elongated: --auto's odd lengths and turned angles leave them rounder than
// the estimate's own step does, over nine fields.
TEST(NarrowTrail, AutoRoundsThinStarsBetterThanTheEstimate) {
#if defined(DESTREAK_UNDER_ASAN)
  GTEST_SKIP() << "large fields skipped under AddressSanitizer";
#endif
  std::vector<double> autoElongation, estimateElongation;
  for (const double lengthPx : {14.0, 22.0, 30.0})
    for (int k = 0; k < 3; ++k) {
      CameraSetup setup;
      setup.trailPx = lengthPx;
      setup.trailAngleDeg = 17 + 41 * k + lengthPx;
      setup.fwhmPx = 1.5 + 0.25 * k;
      setup.psf = k == 1 ? Psf::Gaussian : Psf::Moffat;
      setup.widthPx = setup.heightPx = 512 + static_cast<std::int32_t>(8 * lengthPx);
      setup.stars = 150;
      setup.seed = 900 + static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(lengthPx) * 7u;
      const testing::CameraField field = testing::makeCameraField(setup);
      const StarSample sample = sampleStars(field.picture);
      const TrailEstimate e = estimateTrail(field.picture, sample.census.stars);
      const StepChoice choice = chooseStep(field.picture, e, sample.cores, applyStep);
      const StarCensus before = findStars(field.picture);
      const double after = elongationAfter(field, before, choice.step);
      const double atEstimate = elongationAfter(field, before, e.step);
      std::printf("narrow L %4.1f angle %5.1f fwhm %.2f: estimate (%d, %d) leaves %.3f, --auto (%d, %d) %.3f\n", lengthPx,
                  setup.trailAngleDeg, setup.fwhmPx, e.step.x, e.step.y, atEstimate, choice.step.x, choice.step.y, after);
      autoElongation.push_back(after);
      estimateElongation.push_back(atEstimate);
    }
  const double ea = median(autoElongation), ee = median(estimateElongation);
  std::printf("narrow trails: median elongation after --auto %.3f, after the estimate's step %.3f\n", ea, ee);
  EXPECT_LE(ea, ee);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SummedTrail,
                         ::testing::Values(LengthCase{4, Psf::Moffat}, LengthCase{6, Psf::Moffat}, LengthCase{9, Psf::Moffat},
                                           LengthCase{14, Psf::Moffat}, LengthCase{20, Psf::Moffat}, LengthCase{30, Psf::Moffat},
                                           LengthCase{4, Psf::Gaussian}, LengthCase{6, Psf::Gaussian}, LengthCase{9, Psf::Gaussian},
                                           LengthCase{14, Psf::Gaussian}, LengthCase{20, Psf::Gaussian}, LengthCase{30, Psf::Gaussian}),
                         [](const auto& info) {
                           return std::string(info.param.psf == Psf::Moffat ? "Moffat" : "Gaussian") +
                                  std::to_string(static_cast<int>(info.param.lengthPx));
                         });

}  // namespace
}  // namespace destreak::stars

namespace destreak::stars {
namespace {

// Untrailed fields, sparse and crowded: no step is applied, either because
// the measured one is shorter than 2 or because none near it makes the
// stars rounder.
TEST(UntrailedField, GetsNoStep) {
  for (int crowded = 0; crowded < 2; ++crowded)
    for (int k = 0; k < 6; ++k) {
      CameraSetup setup;
      setup.psf = k % 2 ? Psf::Gaussian : Psf::Moffat;
      setup.fwhmPx = 1.5 + 0.9 * k;
      setup.seed = 500 + static_cast<std::uint32_t>(k + 50 * crowded);
      if (crowded) setup.separationPx = 0, setup.stars = 900;
      const testing::CameraField field = testing::makeCameraField(setup);
      const StarSample sample = sampleStars(field.picture);
      const TrailEstimate e = estimateTrail(field.picture, sample.census.stars);
      const bool tooShort = std::max(std::abs(e.step.x), std::abs(e.step.y)) < 2;
      const bool rounder = !tooShort && chooseStep(field.picture, e, sample.cores, applyStep).rounder;
      EXPECT_FALSE(rounder) << (crowded ? "crowded" : "sparse") << " fwhm " << setup.fwhmPx << ": step (" << e.step.x
                            << ", " << e.step.y << ") length " << e.lengthPx;
    }
}

// The length fit's figures to the last bit, as the plain Simpson sum over
// every node gives them: a trail far longer than the stars (where most
// nodes fall off the profile), one about as long as they are wide, a short
// one, round stars, and a long thin one.
TEST(LengthFit, FiguresAreExact) {
  struct Case {
    double trailPx, angleDeg, fwhmPx;
    Psf psf;
    double lengthPx, fwhmOut;  // as the plain sum gives them
  };
  const Case cases[] = {
      {24, 30, 2.0, Psf::Moffat, 0x1.7f515d821dd7ap+4, 0x1.393eb2ef90f4ap+1},
      {6, 100, 4.5, Psf::Gaussian, 0x1.90b86bed22153p+2, 0x1.2010378a3837ep+2},
      {2.5, 45, 3.0, Psf::Moffat, 0x1.9cbf7bf9c75e6p+0, 0x1.325d447d2d2cbp+2},
      {0, 0, 2.5, Psf::Gaussian, 0x1.16f84b0af1adcp+0, 0x1.aeaccdcfe36fdp+1},
      {40, 170, 1.5, Psf::Moffat, 0x1.401fe13fc7b36p+5, 0x1.e53c8cc32b52p+0},
  };
  for (const Case& c : cases) {
    CameraSetup setup;
    setup.trailPx = c.trailPx, setup.trailAngleDeg = c.angleDeg, setup.fwhmPx = c.fwhmPx, setup.psf = c.psf;
    setup.seed = 77;
    const testing::CameraField field = testing::makeCameraField(setup);
    const TrailEstimate e = estimateTrail(field.picture, sampleStars(field.picture).census.stars);
    EXPECT_EQ(e.lengthPx, c.lengthPx) << "trail " << c.trailPx << " at " << c.angleDeg;
    EXPECT_EQ(e.fwhmPx, c.fwhmOut) << "trail " << c.trailPx << " at " << c.angleDeg;
  }
}

}  // namespace
}  // namespace destreak::stars
