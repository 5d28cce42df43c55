/*
 * Builds a camera setup whose localTrail callback maps a position to a trail length, linear in its
 * distance from a centre, and an axis in degrees, across the radius for rotation and along it for
 * coma.
 */
#include "turning_field.h"

#include <algorithm>
#include <cmath>

namespace destreak::stars::testing {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

CameraSetup turningSetup(Turning kind, std::int32_t w, std::int32_t h, int stars, std::uint32_t seed, double turnDeg,
                         double shortPx, double longPx) {
  CameraSetup setup;
  setup.widthPx = w;
  setup.heightPx = h;
  setup.stars = stars;
  setup.seed = seed;
  setup.trailPx = longPx;
  setup.separationPx = 2;
  if (kind == Turning::Rotation) {
    // The centre above the top edge's middle, as far out as makes the
    // tangents at the two top corners differ by turnDeg.
    const double cx = w / 2.0;
    // Half the turn is the angle at the centre between the vertical and a top corner: w = 1000 and
    // turnDeg = 90 put it 500 / tan 45 = 500 px up.
    const double cy = -std::max(0.02 * h, (w / 2.0) / std::tan(std::clamp(turnDeg, 10.0, 178.0) * kPi / 360));
    const double rMin = -cy, rMax = std::hypot(w / 2.0, h - cy);
    // Captured by value, because the callback outlives these locals inside the returned setup.
    setup.localTrail = [=](double x, double y) {
      const double r = std::hypot(x - cx, y - cy);
      const double angle = std::atan2(y - cy, x - cx) * 180 / kPi + 90;
      return LocalTrail{shortPx + (longPx - shortPx) * (r - rMin) / (rMax - rMin), angle};
    };
  } else {
    const double cx = w / 2.0, cy = h / 2.0, rMax = std::hypot(cx, cy);
    setup.localTrail = [=](double x, double y) {
      const double r = std::hypot(x - cx, y - cy);
      return LocalTrail{shortPx + (longPx - shortPx) * r / rMax, std::atan2(y - cy, x - cx) * 180 / kPi};
    };
  }
  return setup;
}

}  // namespace destreak::stars::testing
