// The sky's background level and noise, measured in tiles and interpolated
// between tile centres, so that gradients, vignetting and faint nebulae do not
// pass for stars. Each tile's figures are the levels' median and median
// absolute deviation (from a histogram of whole levels, or the sorted
// levels of a deep picture), sigma-clipped so that the stars in the tile
// barely move them; a 3 x 3 median over the tile grid then removes tiles that
// a bright star or a cluster fills.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stars/level_image.h"

namespace destreak::stars {

class BackgroundMap {
 public:
  // Levels of colour words are whole numbers; on a clean black sky the
  // deviation is zero and every rounding step would clear a threshold of
  // "k times zero", so the noise is never taken below one level. A deep
  // picture's floor is its own step (noiseFloor).
  static constexpr double kMinNoise = 1.0;
  static double noiseFloor(const LevelImage& image);

  BackgroundMap(const LevelImage& image, int tilePx, int threads);

  // The same over an image whose rows are not filled yet: each thread calls
  // fillRows(y0, y1) for a band of tile rows and measures those tiles at
  // once, while the rows are still in its cache.
  using FillRows = std::function<void(std::int32_t y0, std::int32_t y1)>;
  BackgroundMap(const LevelImage& image, int tilePx, int threads, const FillRows& fillRows);

  // Background and noise (one sigma) of every pixel of row y.
  void row(std::int32_t y, float* background, float* noise) const;

  // Row y as runs of pixels between tile centres: over [begin, end) the
  // background is background0 + weight(x) * backgroundSlope and the noise
  // noise0 + weight(x) * noiseSlope, exactly as row() computes them.
  struct Run {
    std::int32_t begin, end;
    float background0, backgroundSlope, noise0, noiseSlope;
  };
  void rowRuns(std::int32_t y, std::vector<Run>& runs) const;
  float weight(std::int32_t x) const noexcept { return xAxis_.weight[static_cast<std::size_t>(x)]; }
  const float* weights() const noexcept { return xAxis_.weight.data(); }
  double backgroundAt(std::int32_t x, std::int32_t y) const;
  double noiseAt(std::int32_t x, std::int32_t y) const;
  // The median of the tiles' noise: the picture's noise level in one figure.
  double medianNoise() const;

  std::int32_t tilesX() const noexcept { return tilesX_; }
  std::int32_t tilesY() const noexcept { return tilesY_; }

 private:
  struct Axis {
    std::vector<std::int32_t> index;  // per pixel: the tile centre at or left of it
    std::vector<float> weight;        // per pixel: weight of the next centre
    std::vector<std::int32_t> runEnd;  // per tile: one past its last pixel in index
  };
  static Axis interpolationAxis(std::int32_t lengthPx, std::int32_t tiles);
  double at(const std::vector<float>& grid, std::int32_t x, std::int32_t y) const;

  std::int32_t tilesX_ = 0, tilesY_ = 0;
  double floor_ = kMinNoise;
  std::vector<float> background_, noise_;  // tilesY_ x tilesX_, row-major
  Axis xAxis_, yAxis_;
};

}  // namespace destreak::stars
