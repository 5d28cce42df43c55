/*
 * Turns each star's two variances into a width, an eccentricity and a roundness, and takes each
 * figure's median separately, so the three need not belong to one star.
 */
#include "stars/star_shape.h"

#include <algorithm>
#include <cmath>

#include "stars/median.h"

namespace destreak::stars {

ShapeFigures shapeOf(const std::vector<Star>& stars) {
  ShapeFigures out;
  if (stars.empty()) return out;
  std::vector<double> fwhm, ecc, round;
  fwhm.reserve(stars.size());
  ecc.reserve(stars.size());
  round.reserve(stars.size());
  const double kSigmaToFwhm = 2 * std::sqrt(2 * std::log(2.0));
  for (const Star& s : stars) {
    // Holds 0 <= minor <= major, which keeps the ratio within 0 to 1 and the roots real: variances
    // 4 and 1 give width 3.33, eccentricity 0.87, roundness 0.5.
    const double major = std::max(s.majorVar, 0.0), minor = std::clamp(s.minorVar, 0.0, major);
    // A star without extent counts as round, with width 0, instead of dividing by zero.
    const double ratio = major > 0 ? minor / major : 1;
    fwhm.push_back(kSigmaToFwhm * std::pow(major * minor, 0.25));
    ecc.push_back(std::sqrt(1 - ratio));
    round.push_back(std::sqrt(ratio));
  }
  out.fwhmPx = median(fwhm);
  out.eccentricity = median(ecc);
  out.roundness = median(round);
  return out;
}

NamedFigures namedFigures(const ShapeFigures& before, const ShapeFigures& after) {
  return {{{"fwhmBeforePx", before.fwhmPx},
           {"fwhmAfterPx", after.fwhmPx},
           {"eccentricityBefore", before.eccentricity},
           {"eccentricityAfter", after.eccentricity},
           {"roundnessBefore", before.roundness},
           {"roundnessAfter", after.roundness}}};
}

}  // namespace destreak::stars
