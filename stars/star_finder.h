// Finds the stars of a picture and measures each one's shape from its
// intensity-weighted second moments. Levels (red + green + blue) are the
// intensity, the same brightness the filter compares, so a star is measured
// in the units the filter erodes it in.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"

namespace destreak::stars {

struct StarOptions {
  int tilePx = 32;                // background tiles
  double thresholdSigma = 5.0;    // detection threshold above background, in noise units
  std::int64_t minAreaPx = 3;     // fewer detected pixels: noise, a hot pixel or a cosmic ray
  std::int64_t maxAreaPx = 3000;  // more: a galaxy, a nebula or a bright foreground
  int saturatedChannel = 250;     // a blob with any channel this high has a clipped core
  int isolationGapPx = 4;         // no other detection this close to the blob's box
  int edgeMarginPx = 2;           // a blob this close to an edge may be cut off
  int windowMarginPx = 0;         // the moments take the blob grown by this many pixels
  int threads = 0;                // 0: all cores
  // When above 0: detect as if the picture's noise were this (levels, the
  // median over the field), the local map scaled to it. Comparing stars
  // before and after the filter, which lowers the noise, so that the same
  // stars clear the threshold in both.
  double detectionNoise = 0;
  // Also return every star's pixels (StarCensus::footprints), for the star
  // mask.
  bool keepFootprints = false;
};

// Pixels (x0 .. x1 - 1, y).
struct PixelRun {
  std::int32_t y = 0, x0 = 0, x1 = 0;
};

// One star's moments. Variances are in square pixels along the principal
// axes; the angle is the major axis in image axes (0 = +x, 90 = +y, which
// points down), in [0, 180).
struct Star {
  double x = 0, y = 0;             // centroid
  double flux = 0;                 // background-subtracted level sum
  std::int64_t areaPx = 0;         // detected pixels
  double varXX = 0, varYY = 0, varXY = 0;
  double majorVar = 0, minorVar = 0;
  double angleDeg = 0;
  // Major over minor axis length (the square root of the variance ratio).
  double elongation = 1;
};

struct StarCensus {
  std::vector<Star> stars;      // the kept stars, in scan order
  std::int64_t detections = 0;  // connected blobs above the threshold, kept or not
  double medianNoise = 0;       // the picture's own noise level (BackgroundMap::medianNoise)
  // With keepFootprints: the pixels of every detection of a star's size
  // (minAreaPx to maxAreaPx), kept or not (crowded, clipped, by the edge:
  // stars all the same), as row runs. Blobs too small (noise, hot pixels)
  // or too large (nebulae, galaxies) are left out.
  std::vector<PixelRun> footprints;
  // Why the other detections were left out.
  std::int64_t nearEdge = 0, saturated = 0, tooSmall = 0, tooLarge = 0, crowded = 0, unmeasurable = 0;
};

// Throws EOutOfMemory when the working images cannot be had; the view's own
// errors pass through.
StarCensus findStars(const filter::PictureSource& picture, const StarOptions& options = {});

// A rectangle of pixels: columns [x, x + widthPx), rows [y, y + heightPx).
struct PixelRect {
  std::int32_t x = 0, y = 0, widthPx = 0, heightPx = 0;
};

// The same over one core of a picture cut into cores with margins:
// `picture` is the core with its margin (its coordinates), which serves as
// the core's surroundings: background, neighbours, the blobs' full extent.
// A blob is counted by the core that holds its first pixel in scan order. A
// star is kept by every core that holds its centroid once grown by reachPx
// on each side not on the edge of `picture`: the background differs a little
// from one margin to the next, so a star on a border could otherwise be
// lost by both cores; one kept twice is the caller's to drop.
StarCensus findStarsIn(const filter::PictureSource& picture, const PixelRect& core, double reachPx,
                       const StarOptions& options);

// The median of the stars' elongations (1 for no star).
double medianElongation(const std::vector<Star>& stars);

}  // namespace destreak::stars
