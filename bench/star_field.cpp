/*
 * Paints a repeatable night sky: a noisy background first, then each star added on top as a row of
 * overlapping Gaussian spots along the trail. One seeded generator supplies the random values in
 * sequence, so adding, dropping or reordering a draw changes what is painted after it. Star light
 * is added to the bytes already there, so the background has to be finished before the first star.
 */
#include "star_field.h"

#include <algorithm>
#include <cmath>

namespace destreak::bench {
namespace {

// A small, fast generator; the field only has to look like a sky and be the
// same on every run.
struct XorShift {
  std::uint64_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 32);
  }
  double unit() { return next() * (1.0 / 4294967296.0); }
};

}  // namespace

Bitmap makeStarField(const StarFieldOptions& o) {
  const std::int32_t w = o.widthPx, h = o.heightPx;
  // The seed fills only the low 32 bits, so the constant's upper half keeps the state from being
  // zero, where xorshift would stick.
  XorShift random{0x9E3779B97F4A7C15ull ^ o.seed};
  PixelFormat format;  // 24 bits, no colour table
  Bitmap bitmap(w, h, format);
  // Sky glow with a cheap bell-shaped noise (sum of two uniforms).
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = bitmap.rowBytes(y);
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t r = random.next();
      const int n = static_cast<int>((r & 0xFF) + (r >> 8 & 0xFF)) >> 5;  // 0 to 15
      row[3 * x] = static_cast<std::uint8_t>(14 + n);                 // blue
      row[3 * x + 1] = static_cast<std::uint8_t>(10 + n);             // green
      row[3 * x + 2] = static_cast<std::uint8_t>(9 + (n * 7 >> 3));   // red
    }
  }
  const double trailLength = std::hypot(o.trailX, o.trailY);
  // Two spots per pixel of trail: (5, 3) is 5.83 long, giving 12 steps and 13 spots. At least 1,
  // because the spot position divides by it.
  const int steps = std::max(1, static_cast<int>(std::ceil(trailLength * 2)));
  for (std::int32_t s = 0; s < o.starCount; ++s) {
    const double cx = random.unit() * w, cy = random.unit() * h;
    // Many faint stars, few bright ones.
    const double peak = 40.0 + 600.0 * std::pow(random.unit(), 4.0);
    const double sigma = 0.7 + 1.3 * random.unit();
    const float tint[3] = {static_cast<float>(0.8 + 0.4 * random.unit()), 1.0f,
                           static_cast<float>(0.8 + 0.4 * random.unit())};
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    // The box covers the whole trail, whichever way it points, and is clipped to the picture.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach + std::min(0.0, o.trailX))));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(cx + reach + std::max(0.0, o.trailX))));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach + std::min(0.0, o.trailY))));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(cy + reach + std::max(0.0, o.trailY))));
    for (int k = 0; k <= steps; ++k) {
      const double px = cx + o.trailX * k / steps, py = cy + o.trailY * k / steps;
      const double weight = peak / (steps + 1) * 2.5;
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const double r2 = (x - px) * (x - px) + (y - py) * (y - py);
          if (r2 > 9 * sigma * sigma) continue;
          const float v = static_cast<float>(weight * std::exp(-r2 / (2 * sigma * sigma)));
          std::uint8_t* p = bitmap.rowBytes(y) + 3 * static_cast<std::size_t>(x);
          for (int c = 0; c < 3; ++c) {
            // The sum is capped at 255 before the cast and its fraction dropped, so a spot adding
            // less than 1 leaves the byte unchanged.
            p[c] = static_cast<std::uint8_t>(std::min(255.0f, p[c] + v * tint[c]));
          }
        }
      }
    }
  }
  return bitmap;
}

}  // namespace destreak::bench
