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
#include "platform/errors.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {
namespace {

using testing::CameraFieldSpec;
using testing::Psf;

constexpr double kPi = 3.14159265358979323846;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

struct LengthCase {
  double lengthPx;
  Psf psf;
};

class SummedTrail : public ::testing::TestWithParam<LengthCase> {};

CameraFieldSpec fieldFor(double lengthPx, Psf psf, int k) {
  CameraFieldSpec spec;
  spec.psf = psf;
  spec.trailPx = lengthPx;
  spec.trailAngleDeg = 15.0 * k + 4;
  spec.fwhmPx = 1.5 + 4.5 * k / 11.0;
  spec.widthPx = spec.heightPx = 512 + static_cast<std::int32_t>(8 * lengthPx);
  spec.stars = 150;
  spec.seed = 100 + static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(lengthPx) * 31u;
  return spec;
}

TEST_P(SummedTrail, StepMatchesTheDrift) {
  const LengthCase& lc = GetParam();
  std::vector<double> ratio, miss, angleError;
  for (int k = 0; k < 12; ++k) {
    const CameraFieldSpec spec = fieldFor(lc.lengthPx, lc.psf, k);
    const testing::CameraField field = testing::makeCameraField(spec);
    const TrailEstimate e = estimateTrail(field.picture);
    const double c = std::max(std::abs(e.step.x), std::abs(e.step.y));
    const double want = trueC(lc.lengthPx, spec.trailAngleDeg);
    ratio.push_back(c / want);
    miss.push_back(c - want);
    angleError.push_back(axisDistance(e.angleDeg, spec.trailAngleDeg));
    std::printf("L %5.1f %s fwhm %.2f angle %6.1f: c %4.0f true %5.2f L %6.2f fwhm %.2f moment %5.2f angle %6.1f stars %d elong %.2f coh %.2f\n",
                lc.lengthPx, lc.psf == Psf::Moffat ? "moffat" : "gauss", spec.fwhmPx, spec.trailAngleDeg, c, want,
                e.lengthPx, e.fwhmPx, e.momentLengthPx, e.angleDeg, e.starsUsed, e.medianElongation, e.coherence);
  }
  std::printf("L %5.1f: median c/true %.3f, median c - true %.2f, median angle error %.2f\n", lc.lengthPx, median(ratio),
              median(miss), median(angleError));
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
