// What real frames hold besides stars: a satellite's streak across the
// field, a deep linear stack whose noise is far below an 8-bit step. The
// measurement must see the stars through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera_field.h"
#include "stars/star_finder.h"
#include "stars/star_sample.h"

namespace destreak::stars {
namespace {

// A satellite's streak: a straight line of Gaussian cross-section from
// (x0, y0) to (x1, y1), added to the sky and clipped as the camera clips.
void addStreak(testing::MemoryView& v, double x0, double y0, double x1, double y1, double peak, double sigmaPx) {
  const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
  const double nx = -dy / len, ny = dx / len;
  for (std::int32_t y = 0; y < v.heightPx(); ++y)
    for (std::int32_t x = 0; x < v.widthPx(); ++x) {
      const double t = ((x - x0) * dx + (y - y0) * dy) / len;
      const double d = (x - x0) * nx + (y - y0) * ny;
      if (t < 0 || t > len || std::fabs(d) > 5 * sigmaPx) continue;
      const int add = static_cast<int>(std::lround(peak * std::exp(-d * d / (2 * sigmaPx * sigmaPx))));
      const filter::ColourWord w = v.pixel(x, y);
      int c[3];
      for (int k = 0; k < 3; ++k) c[k] = std::min(255, ((w >> (8 * k)) & 0xFF) + add);
      v.setPixel(x, y, c[0] | (c[1] << 8) | (c[2] << 16));
    }
}

// One streak across the diagonal of a 2000 x 1500 field costs the stars it
// crosses, not every star inside its bounding box; faint or bright, thin
// or wide.
TEST(RealFrames, SatelliteStreakCostsOnlyTheStarsItCrosses) {
  struct Case {
    double peak, sigmaPx;
    std::uint32_t seed;
  };
  for (const Case& c : {Case{40, 1.0, 3}, Case{120, 2.0, 4}}) {
    testing::CameraSetup setup;
    setup.widthPx = 2000;
    setup.heightPx = 1500;
    setup.stars = 500;
    setup.trailPx = 8;
    setup.trailAngleDeg = 20;
    setup.seed = c.seed;
    testing::CameraField field = testing::makeCameraField(setup);
    const std::size_t without = sampleStars(field.picture).census.stars.size();
    addStreak(field.picture, 30, 60, 1970, 1440, c.peak, c.sigmaPx);
    const std::size_t with = sampleStars(field.picture).census.stars.size();
    EXPECT_GT(without, 200u);
    EXPECT_GE(static_cast<double>(with), 0.9 * static_cast<double>(without))
        << "peak " << c.peak << ": " << with << " usable stars with the streak, " << without << " without";
  }
}

}  // namespace
}  // namespace destreak::stars
