// The trail's length from the stars' light as a real exposure sums it: a
// trailed star is the star's own profile convolved with the drift path, a
// box of length L along the trail. Across the trail the box changes nothing,
// so the profile across is the star's own; along it, that same profile
// convolved with the box. Each kept star is cut out, its local background
// taken off, its profiles along and across the common axis normalised by its
// flux, and the profiles median-stacked over the stars, which no neighbour,
// cosmic ray or galaxy can drag. L is then the box that, convolved with the
// stacked profile across, fits the stacked profile along best. Pixels
// project onto both axes with the same footprint at every angle, so the
// sampling blurs both profiles alike and L comes out unbiased.
#pragma once

#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"

namespace destreak::stars {

struct ProfileFit {
  double lengthPx = 0;     // L, the drift along the trail (Euclidean)
  double fwhmPx = 0;       // full width at half maximum of the profile across
  int starsStacked = 0;
};

// `angleDeg`: the common axis (image axes). `alongVar` and `acrossVar`: the
// stars' median second moments along and across it, which size the
// cut-outs. Stars whose cut-out leaves the picture are left out; with none
// left the fit is empty (starsStacked 0).
ProfileFit fitTrailProfile(const filter::PictureSource& picture, const std::vector<Star>& stars, double angleDeg,
                           double alongVar, double acrossVar);

}  // namespace destreak::stars
