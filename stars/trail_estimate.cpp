#include "stars/trail_estimate.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRootHalfPi = 1.2533141373155003;  // sqrt(pi / 2)

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

// Variance along the trail of a round Gaussian star (sigma s) drawn out over
// length L by a running maximum: a flat ridge of length L with a half
// Gaussian at each end. Mass L + s sqrt(2 pi); second moment
// L^3/12 + (L^2/2) s sqrt(pi/2) + 2 L s^2 + 2 s^3 sqrt(pi/2).
double ridgeVariance(double L, double s) {
  const double m2 = L * L * L / 12 + L * L / 2 * s * kRootHalfPi + 2 * L * s * s + 2 * s * s * s * kRootHalfPi;
  return m2 / (L + 2 * s * kRootHalfPi);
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

TrailEstimate estimateTrail(const std::vector<Star>& stars, int minStars) {
  const int n = static_cast<int>(std::min<std::size_t>(stars.size(), 1u << 30));
  if (n < minStars) throw ETooFewStars(Msg::TooFewStars, {std::to_string(n), std::to_string(minStars)});
  TrailEstimate out;
  out.starsUsed = n;
  out.medianElongation = medianElongation(stars);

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
  const double medAlong = median(std::move(along)), medAcross = std::max(0.0, median(std::move(across)));
  out.momentLengthPx = std::sqrt(12 * std::max(0.0, medAlong - medAcross));

  // The filter takes the darkest pixel along its step, the exact undoing of
  // a running maximum along the trail, and the step it needs is the length
  // of that maximum's ridge. The ridge's variance grows faster with L than
  // the summed form (its ends keep the star's full half profiles), so L comes
  // from solving ridgeVariance(L, s) = along. On a summed trail this gives
  // about the trail's half-maximum length minus its width, the step a user
  // measures by hand.
  const double s = std::sqrt(medAcross);
  double lo = 0, hi = out.momentLengthPx;
  if (s > 0 && ridgeVariance(hi, s) > medAlong) {
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      (ridgeVariance(mid, s) < medAlong ? lo : hi) = mid;
    }
  } else {
    lo = hi;
  }
  out.lengthPx = (lo + hi) / 2;
  // The filter samples at whole steps of its larger coordinate, so a trail
  // of length L at 45 degrees spans L / sqrt(2) of them: the step follows
  // the trail's extent along its larger coordinate. The filter's half window
  // is d = c div 2 and it shortens a ridge by 2d - 1 pixels, so an odd c
  // erodes no more than the even c below it: c is the even number nearest
  // the extent, which leaves at most about a pixel of ridge and is never
  // more than one pixel from the extent.
  const double extent = out.lengthPx * std::max(std::fabs(ux), std::fabs(uy));
  out.step = stepAlong(angle, 2 * static_cast<std::int32_t>(std::lround(extent / 2)));
  return out;
}

TrailEstimate estimateTrail(const filter::PictureSource& picture, const StarOptions& options,
                            const SampleOptions& sample) {
  return estimateTrail(sampleStars(picture, options, sample).census.stars);
}

}  // namespace destreak::stars
