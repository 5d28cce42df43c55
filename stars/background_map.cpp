#include "stars/background_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/worker_pool.h"

namespace destreak::stars {
namespace {

constexpr double kMadToSigma = 1.4826;  // MAD of a normal distribution is 0.6745 sigma
constexpr double kClipSigma = 3.0;
constexpr int kClipRounds = 8;
constexpr std::int64_t kMinTilePixels = 8;

// The levels of one tile as a histogram, read as a continuous distribution
// (each level spread evenly over [v - 0.5, v + 0.5)) so that medians of
// whole-number data still move smoothly from tile to tile.
class TileHistogram {
 public:
  // The bins are the thread's own and kept between histograms, so that
  // none is cleared but those a tile used.
  explicit TileHistogram(int levels) : levels_(levels), counts_(bins()), prefix_(prefixBins()) {
    if (counts_.size() < static_cast<std::size_t>(levels)) counts_.assign(static_cast<std::size_t>(levels), 0);
    if (prefix_.size() < static_cast<std::size_t>(levels)) prefix_.resize(static_cast<std::size_t>(levels));
    hi_ = -1;
  }
  ~TileHistogram() { clear(); }
  TileHistogram(const TileHistogram&) = delete;
  TileHistogram& operator=(const TileHistogram&) = delete;
  int levels() const { return levels_; }

  // Only the levels between the tile's lowest and highest are touched, so a
  // tile of quiet sky costs a few dozen bins instead of all of them.
  void clear() {
    for (int v = lo_; v <= hi_; ++v) counts_[static_cast<std::size_t>(v)] = 0;
    lo_ = levels_;
    hi_ = -1;
  }
  void add(int level) {
    ++counts_[static_cast<std::size_t>(level)];
    lo_ = std::min(lo_, level);
    hi_ = std::max(hi_, level);
  }
  void finish() {
    total_ = 0;
    for (int v = lo_; v <= hi_; ++v) {
      prefix_[static_cast<std::size_t>(v)] = total_;
      total_ += counts_[static_cast<std::size_t>(v)];
    }
  }
  std::int64_t total() const { return total_; }

  double cdf(double t) const {
    // The half-level shift makes bin v cover [v, v + 1) in u. With 4 pixels, all at level 10,
    // cdf(10) has u = 10.5 and gives 0 + 0.5 * 4 = 2.
    const double u = t + 0.5;
    // These two exits also keep k within lo_ to hi_, where prefix_ is current.
    if (hi_ < lo_ || u <= lo_) return 0;
    if (u >= hi_ + 1) return static_cast<double>(total_);
    const int k = static_cast<int>(u);
    return static_cast<double>(prefix_[static_cast<std::size_t>(k)]) +
           (u - k) * static_cast<double>(counts_[static_cast<std::size_t>(k)]);
  }
  // The t where cdf(t) reaches `target` (0 < target <= total).
  double quantile(double target) const {
    int a = lo_, b = hi_;  // the last bin whose prefix is below target
    while (a < b) {
      // Rounding the middle up makes a = m always move forward; rounded down, two remaining bins
      // could loop forever.
      const int m = (a + b + 1) / 2;
      if (static_cast<double>(prefix_[static_cast<std::size_t>(m)]) < target)
        a = m;
      else
        b = m - 1;
    }
    const int k = a;
    const auto count = counts_[static_cast<std::size_t>(k)];
    // With 2 pixels at level 10 and 6 at level 11, target 4 lands in bin 11, whose prefix is 2: (4
    // - 2) / 6 = 0.33, so the result is 10.83.
    const double inBin = count > 0 ? (target - static_cast<double>(prefix_[static_cast<std::size_t>(k)])) / static_cast<double>(count) : 0.5;
    return k - 0.5 + inBin;
  }

 private:
  // Every bin zero between uses.
  static std::vector<std::int64_t>& bins() {
    thread_local std::vector<std::int64_t> b;
    return b;
  }
  static std::vector<std::int64_t>& prefixBins() {
    thread_local std::vector<std::int64_t> b;
    return b;
  }
  int levels_;
  std::vector<std::int64_t>& counts_;
  std::vector<std::int64_t>& prefix_;
  std::int64_t total_ = 0;
  int lo_ = 0, hi_ = -1;
};

struct TileFigures {
  bool valid = false;
  float background = 0, noise = 0;
};

TileFigures clippedFigures(const TileHistogram& h) {
  TileFigures out;
  double lo = -0.5, hi = h.levels() - 0.5;
  double median = 0, sigma = 0;
  for (int round = 0; round < kClipRounds; ++round) {
    const double below = h.cdf(lo);
    const double n = h.cdf(hi) - below;
    if (n < kMinTilePixels) break;
    median = h.quantile(below + n / 2);
    // Median absolute deviation: the half-width around the median that holds
    // half the clipped pixels, found by bisection on the histogram.
    double a = 0, b = hi - lo;
    // 24 halvings take the 766-level range below a ten-thousandth of a level
    // (a deep tile's 512 bins below a ten-thousandth of a bin).
    for (int i = 0; i < 24; ++i) {
      const double m = (a + b) / 2;
      const double inside = h.cdf(std::min(hi, median + m)) - h.cdf(std::max(lo, median - m));
      (inside < n / 2 ? a : b) = m;
    }
    sigma = kMadToSigma * b;
    out.valid = true;
    const double spread = kClipSigma * std::max(sigma, BackgroundMap::kMinNoise);
    const double newLo = std::max(lo, median - spread), newHi = std::min(hi, median + spread);
    if (newLo == lo && newHi == hi) break;
    lo = newLo;
    hi = newHi;
  }
  out.background = static_cast<float>(median);
  out.noise = static_cast<float>(std::max(sigma, BackgroundMap::kMinNoise));
  return out;
}

// A deep tile's figures through the same histogram: its levels are not
// whole numbers, so they are binned first, in bins a sixteenth of a rough
// noise wide (the unclipped median absolute deviation) centred on the
// unclipped median, ±16 rough sigma in all; what lies beyond is a star and
// lands in an end bin, which the clipping drops. Two selections and one
// pass over the levels, where sorting them took a quarter of --estimate's
// time on a 16-bit frame.
constexpr int kDeepBins = 512;
TileFigures binnedFigures(std::vector<float>& values, std::vector<float>& scratch, TileHistogram& hist, double floor) {
  TileFigures out;
  const std::size_t n = values.size();
  if (n < static_cast<std::size_t>(kMinTilePixels)) return out;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  const double m0 = *mid;
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<float>(std::fabs(values[i] - m0));
  const auto dmid = scratch.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(scratch.begin(), dmid, scratch.end());
  const double width = std::max(kMadToSigma * *dmid, floor) / 16;
  hist.clear();
  constexpr double kCentre = kDeepBins / 2;
  for (const float v : values)
    hist.add(static_cast<int>(std::clamp(std::nearbyint((v - m0) / width + kCentre), 0.0, kDeepBins - 1.0)));
  hist.finish();
  out = clippedFigures(hist);
  if (!out.valid) return out;
  out.background = static_cast<float>(m0 + (out.background - kCentre) * width);
  // clippedFigures floors the noise at one bin; the picture's own floor is
  // the one that counts.
  out.noise = static_cast<float>(std::max(out.noise * width, floor));
  return out;
}

// Tiles as close to tilePx as divides the length evenly, at least one.
std::int32_t tileCount(std::int32_t lengthPx, int tilePx) {
  // 1000 pixels at tilePx 64 give 15.6, rounded to 16 tiles of 62 or 63 pixels; 10 pixels round to
  // 0 and are raised to 1.
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(static_cast<double>(lengthPx) / tilePx)));
}
std::int32_t tileStart(std::int32_t lengthPx, std::int32_t tiles, std::int32_t i) {
  // With i equal to tiles this gives lengthPx, so the next tile's start serves as the end of the
  // last tile too.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(lengthPx) * i / tiles);
}

// Needs a non-empty vector and reorders it. An even count gives the upper middle value: 3 for 1,
// 2, 3, 4.
float medianOf(std::vector<float>& v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

BackgroundMap::Axis BackgroundMap::interpolationAxis(std::int32_t lengthPx, std::int32_t tiles) {
  std::vector<double> centre(static_cast<std::size_t>(tiles));
  for (std::int32_t i = 0; i < tiles; ++i)
    centre[static_cast<std::size_t>(i)] = (tileStart(lengthPx, tiles, i) + tileStart(lengthPx, tiles, i + 1) - 1) / 2.0;
  Axis axis;
  axis.index.resize(static_cast<std::size_t>(lengthPx));
  axis.weight.resize(static_cast<std::size_t>(lengthPx));
  axis.runEnd.assign(static_cast<std::size_t>(tiles), 0);
  // For 8 pixels and 2 tiles the centres are 1.5 and 5.5. Pixel 2 gets index 0 and weight 0.5 / 4
  // = 0.125, pixel 6 index 1 and weight 0, and runEnd becomes 6, 8. Pixels before the first centre
  // or after the last get weight 0, so the map is flat there.
  std::int32_t i = 0;
  for (std::int32_t p = 0; p < lengthPx; ++p) {
    while (i + 1 < tiles && centre[static_cast<std::size_t>(i + 1)] <= p) ++i;
    float w = 0;
    if (i + 1 < tiles && p > centre[static_cast<std::size_t>(i)]) {
      w = static_cast<float>((p - centre[static_cast<std::size_t>(i)]) /
                             (centre[static_cast<std::size_t>(i + 1)] - centre[static_cast<std::size_t>(i)]));
    }
    axis.index[static_cast<std::size_t>(p)] = i;
    axis.weight[static_cast<std::size_t>(p)] = w;
    axis.runEnd[static_cast<std::size_t>(i)] = p + 1;
  }
  return axis;
}

BackgroundMap::BackgroundMap(const LevelImage& image, int tilePx, int threads)
    : BackgroundMap(image, tilePx, threads, {}) {}

BackgroundMap::BackgroundMap(const LevelImage& image, int tilePx, int threads, const FillRows& fillRows) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  if (w == 0 || h == 0) return;
  tilePx = std::max(4, tilePx);
  tilesX_ = tileCount(w, tilePx);
  tilesY_ = tileCount(h, tilePx);
  const std::size_t cells = static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_);
  std::vector<TileFigures> raw(cells);

  // Tile rows handed out one at a time: how long one takes depends on how
  // many stars it holds.
  const bool whole = image.wholeLevels();
  floor_ = noiseFloor(image);
  parallelFor(tilesY_, threads, [&](std::int32_t j, int) {
    // Whole levels (colour words) are counted in a histogram of their 766;
    // a deep picture's are binned first (binnedFigures).
    TileHistogram hist(whole ? LevelImage::kColourLevelCount : kDeepBins);
    std::vector<float> values, scratch;
    {
      const std::int32_t y0 = tileStart(h, tilesY_, j), y1 = tileStart(h, tilesY_, j + 1);
      if (fillRows) fillRows(y0, y1);
      for (std::int32_t i = 0; i < tilesX_; ++i) {
        const std::int32_t x0 = tileStart(w, tilesX_, i), x1 = tileStart(w, tilesX_, i + 1);
        hist.clear();
        values.clear();
        // Every other pixel of every other row: a quarter of the pixels
        // gives the same median and spread at a quarter of the cost.
        const std::int32_t step = (y1 - y0) * (x1 - x0) >= 256 ? 2 : 1;
        for (std::int32_t y = y0; y < y1; y += step) {
          const float* r = image.row(y);
          const std::uint8_t* f = image.flagRow(y);
          for (std::int32_t x = x0; x < x1; x += step) {
            if (f[x] & kSaturatedFlag) continue;
            if (whole) hist.add(static_cast<int>(r[x]));
            else values.push_back(r[x]);
          }
        }
        auto& figures = raw[static_cast<std::size_t>(j) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(i)];
        if (whole) {
          hist.finish();
          figures = clippedFigures(hist);
        } else {
          figures = binnedFigures(values, scratch, hist, floor_);
        }
      }
    }
  });

  // 3 x 3 median over the valid tiles; a tile with no valid neighbour takes
  // the median of the whole grid.
  std::vector<float> allBg, allNoise;
  for (const auto& t : raw)
    if (t.valid) {
      allBg.push_back(t.background);
      allNoise.push_back(t.noise);
    }
  const float fallbackBg = allBg.empty() ? 0.f : medianOf(allBg);
  const float fallbackNoise = allNoise.empty() ? static_cast<float>(floor_) : medianOf(allNoise);
  background_.resize(cells);
  noise_.resize(cells);
  parallelBands(tilesY_, threads, [&](std::int32_t j0, std::int32_t j1) {
    std::vector<float> bg, ns;
    bg.reserve(9);
    ns.reserve(9);
    for (std::int32_t j = j0; j < j1; ++j)
      for (std::int32_t i = 0; i < tilesX_; ++i) {
      bg.clear();
      ns.clear();
      for (std::int32_t dj = -1; dj <= 1; ++dj)
        for (std::int32_t di = -1; di <= 1; ++di) {
          const std::int32_t jj = j + dj, ii = i + di;
          if (jj < 0 || jj >= tilesY_ || ii < 0 || ii >= tilesX_) continue;
          const auto& t = raw[static_cast<std::size_t>(jj) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(ii)];
          if (!t.valid) continue;
          bg.push_back(t.background);
          ns.push_back(t.noise);
        }
      const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(i);
      background_[k] = bg.empty() ? fallbackBg : medianOf(bg);
      noise_[k] = ns.empty() ? fallbackNoise : medianOf(ns);
    }
  });

  xAxis_ = interpolationAxis(w, tilesX_);
  yAxis_ = interpolationAxis(h, tilesY_);
}

// Blends the two tile rows around y once per run. Within a run the tile index is constant, so both
// figures are linear in the pixel's weight: start value plus weight times slope.
void BackgroundMap::rowRuns(std::int32_t y, std::vector<Run>& runs) const {
  runs.clear();
  const std::int32_t w = static_cast<std::int32_t>(xAxis_.index.size());
  const std::int32_t j = yAxis_.index[static_cast<std::size_t>(y)];
  const float wy = yAxis_.weight[static_cast<std::size_t>(y)];
  // In the last tile row the neighbour is the row itself, which keeps the read inside the grid.
  const std::int32_t j2 = std::min(j + 1, tilesY_ - 1);
  const auto column = [&](const std::vector<float>& grid, std::int32_t i) {
    const std::size_t a = static_cast<std::size_t>(j) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(i);
    const std::size_t b = static_cast<std::size_t>(j2) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(i);
    return grid[a] + wy * (grid[b] - grid[a]);
  };
  for (std::int32_t x = 0; x < w;) {
    const std::int32_t i = xAxis_.index[static_cast<std::size_t>(x)];
    const std::int32_t i2 = std::min(i + 1, tilesX_ - 1);
    const float b0 = column(background_, i), n0 = column(noise_, i);
    const float b1 = column(background_, i2), n1 = column(noise_, i2);
    const std::int32_t end = xAxis_.runEnd[static_cast<std::size_t>(i)];
    runs.push_back({x, end, b0, b1 - b0, n0, n1 - n0});
    // runEnd of the tile that x belongs to is always beyond x, so the loop advances and the runs
    // cover the row without gaps.
    x = end;
  }
}

// Both outputs need room for a full picture row, since they are written by pixel position.
void BackgroundMap::row(std::int32_t y, float* background, float* noise) const {
  std::vector<Run> runs;
  rowRuns(y, runs);
  // One run at a time, so that the inner loop is a plain vector multiply-add.
  const float* weight = xAxis_.weight.data();
  for (const Run& r : runs)
    for (std::int32_t x = r.begin; x < r.end; ++x) {
      background[x] = r.background0 + weight[x] * r.backgroundSlope;
      noise[x] = r.noise0 + weight[x] * r.noiseSlope;
    }
}

// Bilinear value for one pixel, matching row() up to rounding. Corners 100, 110 above and 120, 130
// below with wx 0.5 and wy 0.25 give 105 and 125, then 110.
double BackgroundMap::at(const std::vector<float>& grid, std::int32_t x, std::int32_t y) const {
  const std::int32_t i = xAxis_.index[static_cast<std::size_t>(x)], j = yAxis_.index[static_cast<std::size_t>(y)];
  const std::int32_t i2 = std::min(i + 1, tilesX_ - 1), j2 = std::min(j + 1, tilesY_ - 1);
  const double wx = xAxis_.weight[static_cast<std::size_t>(x)], wy = yAxis_.weight[static_cast<std::size_t>(y)];
  auto g = [&](std::int32_t ii, std::int32_t jj) {
    return static_cast<double>(grid[static_cast<std::size_t>(jj) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(ii)]);
  };
  const double top = g(i, j) + wx * (g(i2, j) - g(i, j));
  const double bottom = g(i, j2) + wx * (g(i2, j2) - g(i, j2));
  return top + wy * (bottom - top);
}

double BackgroundMap::backgroundAt(std::int32_t x, std::int32_t y) const { return at(background_, x, y); }
double BackgroundMap::noiseAt(std::int32_t x, std::int32_t y) const { return at(noise_, x, y); }

double BackgroundMap::medianNoise() const {
  if (noise_.empty()) return floor_;
  std::vector<float> n = noise_;
  const auto mid = n.begin() + static_cast<std::ptrdiff_t>(n.size() / 2);
  std::nth_element(n.begin(), mid, n.end());
  return *mid;
}

double BackgroundMap::noiseFloor(const LevelImage& image) {
  if (image.wholeLevels()) return kMinNoise;
  // A deep picture's own step; float samples have none, so a millionth of
  // the scale (far below any sky's noise) keeps a flat synthetic sky from
  // passing for stars at "k times zero".
  return std::max(image.quantum(), (kDeepLevelCount - 1) * 1e-6);
}

}  // namespace destreak::stars
