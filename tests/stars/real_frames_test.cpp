// What real frames hold besides stars: a satellite's streak across the
// field, a deep linear stack whose noise is far below an 8-bit step. The
// measurement must see the stars through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <cstring>
#include <random>
#include <vector>

#include "camera_field.h"
#include "model/sample_view.h"
#include "stars/sample_levels.h"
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

// An outside count of a field's stars, independent of the finder: the
// level sum smoothed over 3 x 3 pixels, the sky's median and spread per
// 32-pixel tile (the stars are too sparse to move them), and every local
// maximum 5 sigma of the unsmoothed noise above its tile's sky, at least
// 3 pixels from a brighter one.
std::size_t peaksAtFiveSigma(const testing::DeepCameraField& f) {
  const std::int32_t w = f.widthPx, h = f.heightPx;
  std::vector<double> sum(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < sum.size(); ++i)
    for (int c = 0; c < f.channels; ++c) sum[i] += f.values[i * static_cast<std::size_t>(f.channels) + static_cast<std::size_t>(c)];
  const auto at = [&](std::int32_t x, std::int32_t y) { return sum[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; };
  std::vector<double> smooth(sum.size());
  for (std::int32_t y = 1; y + 1 < h; ++y)
    for (std::int32_t x = 1; x + 1 < w; ++x) {
      double s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) s += at(x + dx, y + dy);
      smooth[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = s / 9;
    }
  constexpr std::int32_t kTile = 32;
  const std::int32_t tx = w / kTile, ty = h / kTile;
  std::vector<double> sky(static_cast<std::size_t>(tx * ty)), sigma(sky.size());
  for (std::int32_t j = 0; j < ty; ++j)
    for (std::int32_t i = 0; i < tx; ++i) {
      std::vector<double> v;
      for (std::int32_t y = j * kTile; y < (j + 1) * kTile; ++y)
        for (std::int32_t x = i * kTile; x < (i + 1) * kTile; ++x) v.push_back(at(x, y));
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      const double m = v[v.size() / 2];
      for (double& d : v) d = std::fabs(d - m);
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      sky[static_cast<std::size_t>(j * tx + i)] = m;
      sigma[static_cast<std::size_t>(j * tx + i)] = 1.4826 * v[v.size() / 2];
    }
  std::size_t peaks = 0;
  for (std::int32_t y = 3; y + 3 < ty * kTile; ++y)
    for (std::int32_t x = 3; x + 3 < tx * kTile; ++x) {
      const std::size_t k = static_cast<std::size_t>(y / kTile * tx + x / kTile);
      const double v = smooth[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
      if (v < sky[k] + 5 * sigma[k]) continue;
      bool highest = true;
      for (int dy = -3; dy <= 3 && highest; ++dy)
        for (int dx = -3; dx <= 3 && highest; ++dx)
          if ((dx || dy) && smooth[static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x + dx)] > v) highest = false;
      peaks += highest;
    }
  return peaks;
}

// A stack of 128 linear frames as float FITS holds it (0 .. 1): sky at 1 %,
// its noise a twelfth of one frame's, some 4e-5 of full scale (below one
// step of 14 bits), the brightest stars clipped at full scale and many only
// a few sigma bright. The finder keeps at least half the stars the
// outside count finds, on a grey and a colour stack.
TEST(RealFrames, DeepFloatStackKeepsItsFaintStars) {
  for (const int channels : {1, 3}) {
    testing::CameraSetup setup;
    setup.widthPx = setup.heightPx = 1024;
    setup.stars = 400;
    setup.trailPx = 6;
    setup.trailAngleDeg = 35;
    setup.fwhmPx = 2.5;
    setup.peakMin = 0.1;  // 8-bit levels of 40 units: 4 units, about one sigma
    setup.peakMax = 2000;  // the brightest clip at full scale
    setup.seed = 11 + static_cast<std::uint32_t>(channels);
    testing::DeepRecording rec;
    rec.channels = channels;
    rec.whole = false;
    rec.skyFraction = 0.01;
    rec.gainElectronsPerUnit = 128;  // 128 frames averaged: shot noise / sqrt(128)
    rec.readNoise = 8 / std::sqrt(128.0);
    const testing::DeepCameraField f = testing::makeDeepCameraField(setup, rec);
    std::vector<float> values(f.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(f.values[i] / f.fullScale);
    SampleLayout l;
    l.type = SampleType::Float32;
    l.widthPx = f.widthPx;
    l.heightPx = f.heightPx;
    l.channels = l.levelChannels = channels;
    l.pixelStride = channels;
    l.rowStride = static_cast<std::ptrdiff_t>(f.widthPx) * channels;
    l.planeStride = 1;
    const SampleLevels levels(ConstSamples{l, values.data()}, 0);
    const std::size_t usable = sampleStars(levels).census.stars.size();
    const std::size_t outside = peaksAtFiveSigma(f);
    EXPECT_GT(outside, 150u);
    EXPECT_GE(2 * usable, outside) << channels << " channels: " << usable << " usable stars, " << outside
                                   << " found by the outside count";
    // A few unrejected hot pixels or cosmic rays far above full scale, as a
    // stack can hold them, stretch a float picture's range some tenfold:
    // the levels still hold the sky's noise.
    std::mt19937 rng(5);
    for (int k = 0; k < 20; ++k) {
      const std::size_t at = rng() % static_cast<std::size_t>(f.widthPx * f.heightPx);
      for (int c = 0; c < channels; ++c) values[at * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = 2.0f + static_cast<float>(rng() % 7);
    }
    const std::size_t withOutliers = sampleStars(SampleLevels(ConstSamples{l, values.data()}, 0)).census.stars.size();
    EXPECT_GE(static_cast<double>(withOutliers), 0.9 * static_cast<double>(usable))
        << channels << " channels: " << withOutliers << " usable stars with outliers, " << usable << " without";
  }
}

}  // namespace
}  // namespace destreak::stars
