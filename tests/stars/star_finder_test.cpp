#include "stars/star_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synthetic_field.h"

namespace destreak::stars {
namespace {

using testing::MemoryView;

// A grey sky with a little deterministic texture, so that the noise is not 0.
MemoryView sky(std::int32_t w, std::int32_t h) {
  MemoryView v(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const int g = 40 + static_cast<int>((x * 7 + y * 13) % 5);
      v.setPixel(x, y, g | (g << 8) | (g << 16));
    }
  return v;
}

void addStar(MemoryView& v, double cx, double cy, double peak, double sigma) {
  for (std::int32_t y = 0; y < v.heightPx(); ++y)
    for (std::int32_t x = 0; x < v.widthPx(); ++x) {
      const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 > 36 * sigma * sigma) continue;
      const int add = static_cast<int>(std::lround(peak * std::exp(-d2 / (2 * sigma * sigma))));
      const int g = std::min(255, (v.pixel(x, y) & 0xFF) + add);
      v.setPixel(x, y, g | (g << 8) | (g << 16));
    }
}

// Only the isolated, unsaturated star away from the edges is measured, and
// it is measured where it is and as round as it is.
TEST(StarFinder, KeepsOnlyIsolatedUnclippedStars) {
  MemoryView v = sky(96, 64);
  addStar(v, 30.3, 30.6, 120, 1.3);  // the one to keep
  addStar(v, 70, 20, 400, 1.3);      // clipped at 255
  addStar(v, 60, 48, 100, 1.2);      // a close pair
  addStar(v, 68, 48, 100, 1.2);
  addStar(v, 1, 40, 120, 1.3);       // cut by the left edge
  const StarCensus c = findStars(v);
  ASSERT_EQ(c.stars.size(), 1u) << "detections " << c.detections;
  EXPECT_NEAR(c.stars[0].x, 30.3, 0.1);
  EXPECT_NEAR(c.stars[0].y, 30.6, 0.1);
  EXPECT_LT(c.stars[0].elongation, 1.1);
  EXPECT_EQ(c.saturated, 1);
  EXPECT_EQ(c.crowded, 2);
  EXPECT_EQ(c.nearEdge, 1);
}

// The second moments of an elongated star give its axis in image axes
// (y down): a star stretched along +x,+y lies at 45 degrees, one along
// +x,-y at 135.
TEST(StarFinder, AngleFollowsImageAxes) {
  for (const double sign : {1.0, -1.0}) {
    MemoryView v = sky(64, 64);
    for (int k = -3; k <= 3; ++k) addStar(v, 32 + k * 0.7, 32 + sign * k * 0.7, 40, 1.1);
    const StarCensus c = findStars(v);
    ASSERT_EQ(c.stars.size(), 1u);
    EXPECT_NEAR(c.stars[0].angleDeg, sign > 0 ? 45 : 135, 2);
    EXPECT_GT(c.stars[0].elongation, 1.5);
  }
}

// Bands on several threads give exactly what one thread gives, down to
// bands of a row or two, where nearly every blob crosses a band border.
TEST(StarFinder, ThreadsDoNotChangeTheResult) {
  testing::FieldSpec spec;
  spec.widthPx = 300;
  spec.heightPx = 211;
  spec.trailX = 4;
  spec.trailY = 3;
  MemoryView v = testing::makeField(spec);
  // A bright patch over many bands, and a diagonal streak (a satellite)
  // that meets a band border again and again.
  for (std::int32_t y = 60; y < 180; ++y)
    for (std::int32_t x = 250; x < 290; ++x) v.setPixel(x, y, 0x909090);
  for (std::int32_t t = 0; t < 150; ++t) v.setPixel(20 + t, 30 + t, 0x707070);
  StarOptions one;
  one.threads = 1;
  const StarCensus a = findStars(v, one);
  ASSERT_GT(a.stars.size(), 20u);
  ASSERT_EQ(a.tooLarge, 1);
  for (const int threads : {2, 7, 64, 211}) {
    StarOptions many;
    many.threads = threads;
    const StarCensus b = findStars(v, many);
    const auto counts = [](const StarCensus& c) {
      return std::vector<std::int64_t>{c.detections, c.nearEdge, c.saturated, c.tooSmall,
                                       c.tooLarge,   c.crowded,  c.unmeasurable};
    };
    EXPECT_EQ(counts(b), counts(a)) << threads;
    ASSERT_EQ(a.stars.size(), b.stars.size()) << threads;
    for (std::size_t i = 0; i < a.stars.size(); ++i) {
      EXPECT_EQ(a.stars[i].x, b.stars[i].x) << threads;
      EXPECT_EQ(a.stars[i].y, b.stars[i].y) << threads;
      EXPECT_EQ(a.stars[i].areaPx, b.stars[i].areaPx) << threads;
      EXPECT_EQ(a.stars[i].majorVar, b.stars[i].majorVar) << threads;
      EXPECT_EQ(a.stars[i].minorVar, b.stars[i].minorVar) << threads;
    }
  }
}

// A blank picture, a one-pixel one and an empty one have no stars and do
// not fail.
TEST(StarFinder, TinyAndFlatPictures) {
  for (const auto& [w, h] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{3, 200}, std::pair{64, 64}}) {
    MemoryView v(w, h);
    EXPECT_TRUE(findStars(v).stars.empty()) << w << " x " << h;
  }
}

}  // namespace
}  // namespace destreak::stars
