// The figures a star's shape is told in: its width at half maximum, its
// eccentricity (0 round, 1 a line) and its roundness (minor over major
// axis, 1 round), from the intensity-weighted second moments the finder
// measures, each a median over a set of stars so that blends and
// cosmic rays do not move it.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "stars/star_finder.h"

namespace destreak::stars {

struct ShapeFigures {
  // The width of a round Gaussian of the same second-moment area
  // (2 sqrt(2 ln 2) (major minor)^(1/4)), in pixels. The moments are taken
  // over the detected footprint, which cuts the wings, so a Moffat star
  // reads narrower than its true FWHM.
  double fwhmPx = 0;
  double eccentricity = 0;  // sqrt(1 - minor / major) of the variances
  double roundness = 1;     // sqrt(minor / major): 1 / elongation
};

// Medians over `stars`; zeros and a roundness of 1 for none.
ShapeFigures shapeOf(const std::vector<Star>& stars);

// The figures of the same stars before and after a run under the names
// --report and the Python module give them, in their order.
using NamedFigures = std::array<std::pair<const char*, double>, 6>;
NamedFigures namedFigures(const ShapeFigures& before, const ShapeFigures& after);

}  // namespace destreak::stars
