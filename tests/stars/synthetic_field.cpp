/*
 * Builds a repeatable test picture: star centres are drawn on a grid, each star is painted as a
 * trailed Gaussian into a plane of doubles, and sky, tint and noise are added before rounding to
 * 8-bit channels. One seeded generator feeds placement, peaks and noise in turn, so adding or
 * reordering a draw changes everything drawn after it. Another standard library may give a
 * different field for the same seed.
 */
#include "synthetic_field.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace destreak::stars::testing {

MemoryView makeField(const FieldSpec& spec) {
  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, spec.noise);
  // At 4 sigma a Gaussian has fallen to exp(-8), about 0.0003 of its peak, so cutting it there
  // leaves no visible edge.
  const double reach = 4 * spec.sigmaPx + std::max(std::fabs(spec.trailX), std::fabs(spec.trailY));
  const double spacing = 2 * reach + 6;

  // Star centres on a jittered grid, far enough apart to stay isolated.
  struct Centre { double x, y, peak; };
  std::vector<Centre> centres;
  const int cols = std::max(1, static_cast<int>((spec.widthPx - 2 * reach) / spacing));
  const int rows = std::max(1, static_cast<int>((spec.heightPx - 2 * reach) / spacing));
  std::vector<int> cells(static_cast<std::size_t>(cols * rows));
  for (int i = 0; i < cols * rows; ++i) cells[static_cast<std::size_t>(i)] = i;
  // Taking the first cells of a shuffled list scatters the stars without using a cell twice.
  std::shuffle(cells.begin(), cells.end(), rng);
  for (int k = 0; k < std::min<int>(spec.stars, cols * rows); ++k) {
    const int c = cells[static_cast<std::size_t>(k)] % cols, r = cells[static_cast<std::size_t>(k)] / cols;
    // This comes to 4 px, so neighbours in a row stay at least 2 * reach + 2 apart.
    const double jitter = std::max(0.0, spacing - 2 * reach - 2);
    centres.push_back({reach + 2 + c * spacing + unit(rng) * jitter, reach + 2 + r * spacing + unit(rng) * jitter,
                       spec.peakMin + unit(rng) * (spec.peakMax - spec.peakMin)});
  }

  std::vector<double> value(static_cast<std::size_t>(spec.widthPx) * static_cast<std::size_t>(spec.heightPx), 0);
  const double len2 = spec.trailX * spec.trailX + spec.trailY * spec.trailY;
  for (const Centre& s : centres) {
    // The segment runs from the centre minus half the trail to plus half.
    const double ax = s.x - spec.trailX / 2, ay = s.y - spec.trailY / 2;
    const int x0 = std::max(0, static_cast<int>(s.x - reach)), x1 = std::min(spec.widthPx - 1, static_cast<int>(s.x + reach) + 1);
    const int y0 = std::max(0, static_cast<int>(s.y - reach)), y1 = std::min(spec.heightPx - 1, static_cast<int>(s.y + reach) + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        // Max over the segment of a Gaussian = the Gaussian of the distance
        // to the segment.
        double t = len2 > 0 ? ((x - ax) * spec.trailX + (y - ay) * spec.trailY) / len2 : 0;
        // Past an end the distance is to that end: with trail (0, 7), a pixel 10 below the start
        // has t = 70 / 49, clamped to 1, and lies 3 px away.
        t = std::clamp(t, 0.0, 1.0);
        const double dx = x - (ax + t * spec.trailX), dy = y - (ay + t * spec.trailY);
        const double v = s.peak * std::exp(-(dx * dx + dy * dy) / (2 * spec.sigmaPx * spec.sigmaPx));
        double& cell = value[static_cast<std::size_t>(y) * static_cast<std::size_t>(spec.widthPx) + static_cast<std::size_t>(x)];
        cell = std::max(cell, v);
      }
  }

  MemoryView view(spec.widthPx, spec.heightPx);
  for (int y = 0; y < spec.heightPx; ++y)
    for (int x = 0; x < spec.widthPx; ++x) {
      const double base = spec.sky + spec.skySlopePerPx * (x + y);
      auto channel = [&](double tint) {
        // Only the sky is tinted: a base of 40 gives 36, 40 and 48, while star light is equal in
        // all channels and noise is drawn separately for each.
        return static_cast<int>(std::clamp(std::lround(base * tint + value[static_cast<std::size_t>(y) * static_cast<std::size_t>(spec.widthPx) + static_cast<std::size_t>(x)] + noise(rng)), 0L, 255L));
      };
      const int r = channel(0.9), g = channel(1.0), b = channel(1.2);
      view.setPixel(x, y, r | (g << 8) | (b << 16));
    }
  return view;
}

}  // namespace destreak::stars::testing
