// The common trail of a picture's stars, and the filter step that undoes it.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"
#include "stars/star_sample.h"

namespace destreak::stars {

// Fewer stars than this give no trustworthy median.
inline constexpr int kMinStars = 10;

struct Step {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Step&, const Step&) = default;
};

struct TrailEstimate {
  Step step;
  int starsUsed = 0;
  double medianElongation = 1;
  double angleDeg = 0;        // trail axis in image axes, [0, 180)
  double lengthPx = 0;        // the drift along the trail (Euclidean), from the stacked profile
  double fwhmPx = 0;          // the stars' width across the trail, at half maximum
  double momentLengthPx = 0;  // sqrt(12 (along - across)), the summed-exposure reading
  double coherence = 0;       // 0: the stars' axes point every way, 1: all alike
  // The stars' shape (star_shape.h): medians over the stars used.
  double eccentricity = 0, roundness = 1;
  // The sky a pixel spans, when the file's header tells (0: unknown), for
  // the widths in arcseconds.
  double pixelScaleArcsec = 0;
};

// The step of length c along the axis at angleDeg (y grows downward): the
// larger coordinate is exactly c, the other is rounded. A trail has no sign,
// so the step is taken with Y >= 0, and with X > 0 when Y = 0.
Step stepAlong(double angleDeg, std::int32_t c);

// The trail of `stars`, found on `picture`. Throws ETooFewStars when fewer
// than minStars stars are given.
TrailEstimate estimateTrail(const filter::PictureSource& picture, const std::vector<Star>& stars,
                            int minStars = kMinStars);
// On a large picture, measured on a sample of it (see star_sample.h).
TrailEstimate estimateTrail(const filter::PictureSource& picture, const StarOptions& options = {},
                            const SampleOptions& sample = {});

}  // namespace destreak::stars
