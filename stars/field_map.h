// The trail measured region by region, for fields whose trail turns across
// the frame (the field rotation of an alt-az mount, a polar-alignment error
// on a wide field, coma towards the corners). The picture is cut into a
// grid fine enough to follow the turn yet coarse enough that each region
// holds enough stars for the per-picture estimate (trail_estimate.h), which
// is run on the stars of a window about each region; the map is then smoothed (a region far
// from its neighbours' median is replaced by it, an empty one filled from
// them), and judged uniform or not by how far its steps stray from the
// common one.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {

struct MapRegion {
  std::int32_t column = 0, row = 0;
  double centreX = 0, centreY = 0;
  Step step;
  double angleDeg = 0, lengthPx = 0, fwhmPx = 0;
  double eccentricity = 0;  // the stars' median: 0 round, 1 a line
  int stars = 0;            // stars the region was measured on (0: filled from its neighbours)
  bool smoothed = false;    // replaced by its neighbours' median, or filled from them
};

struct FieldMap {
  std::int32_t widthPx = 0, heightPx = 0, columns = 1, rows = 1;
  std::vector<MapRegion> regions;  // row by row
  bool uniform = true;
  // Over every star: how alike their axes are (trail_estimate.h), and the
  // common step the regions are compared with.
  double coherence = 0;
  Step common;
  // The regions' axes' largest departure from the common axis, in degrees,
  // and the typical (75th percentile) distance of a region's step from the
  // common one, in pixels: what decides uniform.
  double spreadDeg = 0;
  double stepSpreadPx = 0;
  int measuredRegions = 0;
  int starsUsed = 0;
};

// Stars a region is measured on at best; fewer make a coarser grid.
inline constexpr int kStarsPerRegion = 16;
inline constexpr std::int32_t kMaxMapSide = 8;
// Fewer measured regions than this cannot tell a turning trail from noise.
inline constexpr int kMinMeasuredRegions = 4;
// A map whose typical region step lies this far from the common one is not
// uniform: one step would leave the stars there visibly trailed.
inline constexpr double kVaryingStepPx = 2.0;

// Throws ETooFewStars when fewer than kMinStars stars are given. A map of
// fewer than kMinMeasuredRegions measured regions is uniform, with
// measuredRegions saying how little was seen.
FieldMap measureFieldMap(const filter::PictureSource& picture, const std::vector<Star>& stars);
// The same with the stars' common trail already estimated on the picture
// (estimateTrail of the same stars), as --auto has it for its step.
FieldMap measureFieldMap(const filter::PictureSource& picture, const std::vector<Star>& stars,
                         const TrailEstimate& whole);

// 0 for a round star, towards 1 for a line: sqrt(1 - minor / major).
double eccentricity(const Star& star);

}  // namespace destreak::stars
