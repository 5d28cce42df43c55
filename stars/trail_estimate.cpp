#include "stars/trail_estimate.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "stars/median.h"
#include "stars/star_shape.h"
#include "stars/trail_profile_fit.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;

double weightedMedian(std::vector<std::pair<double, double>> valueWeight) {
  std::sort(valueWeight.begin(), valueWeight.end());
  double total = 0;
  for (const auto& [v, w] : valueWeight) total += w;
  double acc = 0;
  for (const auto& [v, w] : valueWeight) {
    acc += w;
    if (acc >= total / 2) return v;
  }
  return valueWeight.empty() ? 0 : valueWeight.back().first;
}

double wrap180(double a) {  // to (-180, 180]
  a = std::fmod(a, 360.0);
  if (a <= -180) a += 360;
  if (a > 180) a -= 360;
  return a;
}

}  // namespace

Step stepAlong(double angleDeg, std::int32_t c) {
  const double rad = angleDeg * kPi / 180;
  const double cx = std::cos(rad), cy = std::sin(rad);
  const double scale = c / std::max(std::fabs(cx), std::fabs(cy));
  Step s{static_cast<std::int32_t>(std::lround(cx * scale)), static_cast<std::int32_t>(std::lround(cy * scale))};
  if (s.y < 0 || (s.y == 0 && s.x < 0)) s = {-s.x, -s.y};
  return s;
}

TrailEstimate estimateTrail(const filter::PictureSource& picture, const std::vector<Star>& stars, int minStars) {
  const int n = static_cast<int>(std::min<std::size_t>(stars.size(), 1u << 30));
  if (n < minStars) throw ETooFewStars(Msg::TooFewStars, {std::to_string(n), std::to_string(minStars)});
  TrailEstimate out;
  out.starsUsed = n;
  out.medianElongation = medianElongation(stars);
  const ShapeFigures shape = shapeOf(stars);
  out.eccentricity = shape.eccentricity;
  out.roundness = shape.roundness;

  // The axis: a doubled-angle mean, so that 179 and 1 degrees average to 0,
  // weighted by how elongated each star is (a round star's angle is noise),
  // then moved by the weighted median of the deviations, which a minority of
  // galaxies, blends and satellite streaks cannot drag.
  double c2 = 0, s2 = 0, wsum = 0;
  std::vector<double> weight(stars.size());
  for (std::size_t i = 0; i < stars.size(); ++i) {
    // Capped, so that one sliver of a few pixels in a row (elongation in the
    // thousands) cannot outvote every real star.
    weight[i] = std::clamp(stars[i].elongation - 1, 0.0, 1.0);
    wsum += weight[i];
  }
  if (!(wsum > 0)) std::fill(weight.begin(), weight.end(), 1.0), wsum = static_cast<double>(stars.size());
  for (std::size_t i = 0; i < stars.size(); ++i) {
    const double a = 2 * stars[i].angleDeg * kPi / 180;
    c2 += weight[i] * std::cos(a);
    s2 += weight[i] * std::sin(a);
  }
  out.coherence = std::hypot(c2, s2) / wsum;
  const double meanDoubled = std::atan2(s2, c2) * 180 / kPi;
  std::vector<std::pair<double, double>> deviation;
  deviation.reserve(stars.size());
  for (std::size_t i = 0; i < stars.size(); ++i)
    deviation.emplace_back(wrap180(2 * stars[i].angleDeg - meanDoubled), weight[i]);
  double angle = (meanDoubled + weightedMedian(std::move(deviation))) / 2;
  angle = std::fmod(angle, 180.0);
  if (angle < 0) angle += 180;
  out.angleDeg = angle;

  // The length. A round star of profile width s drawn out over L has a
  // variance of s^2 across the trail and, in a summed exposure, s^2 + L^2/12
  // along it, so L = sqrt(12 (along - across)). Each star's variances are
  // taken along and across the common axis rather than along its own axes:
  // the principal axes of a noisy round star always differ, the projections
  // do not on average. Medians over the stars resist blends, cosmic rays and
  // galaxies.
  std::vector<double> along, across;
  along.reserve(stars.size());
  across.reserve(stars.size());
  const double ux = std::cos(angle * kPi / 180), uy = std::sin(angle * kPi / 180);
  for (const Star& s : stars) {
    along.push_back(s.varXX * ux * ux + 2 * s.varXY * ux * uy + s.varYY * uy * uy);
    across.push_back(s.varXX * uy * uy - 2 * s.varXY * ux * uy + s.varYY * ux * ux);
  }
  const double medAlong = median(along), medAcross = std::max(0.0, median(across));
  out.momentLengthPx = std::sqrt(12 * std::max(0.0, medAlong - medAcross));

  const ProfileFit fit = fitTrailProfile(picture, stars, angle, medAlong, medAcross);
  out.lengthPx = fit.lengthPx;
  out.fwhmPx = fit.fwhmPx;
  // The filter samples at whole steps of its larger coordinate, so a trail
  // of length L at 45 degrees spans L / sqrt(2) of them: c is the trail's
  // extent along its larger coordinate, its length minus its width in the
  // user's convention. Which step rounds the stars best also depends on
  // their width; --auto tries the neighbours (step_choice.h).
  const double extent = out.lengthPx * std::max(std::fabs(ux), std::fabs(uy));
  out.step = stepAlong(angle, static_cast<std::int32_t>(std::lround(extent)));
  return out;
}

TrailEstimate estimateTrail(const filter::PictureSource& picture, const StarOptions& options,
                            const SampleOptions& sample) {
  return estimateTrail(picture, sampleStars(picture, options, sample).census.stars);
}

}  // namespace destreak::stars
