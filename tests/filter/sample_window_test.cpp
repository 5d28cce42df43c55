// The integer rounding and the sample offsets it gives.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "filter/rounding.h"
#include "filter/sample_offsets.h"

namespace destreak::filter {
namespace {

std::int64_t viaDouble(std::int64_t n, std::int64_t c) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) / static_cast<double>(c)));
}

TEST(RoundQuotientHalfEven, HalvesGoToEven) {
  struct Row { std::int64_t n, c, want; };
  // Ties come with both signs, so truncation and rounding away from zero both fail: -3 / 2 = -1.5
  // must give -2, and so must -5 / 2 = -2.5.
  for (const Row& r : {Row{1, 2, 0}, Row{3, 2, 2}, Row{5, 2, 2}, Row{-1, 2, 0}, Row{-3, 2, -2},
                       Row{-5, 2, -2}, Row{7, 2, 4}, Row{-6, 5, -1}, Row{3, 5, 1}, Row{-3, 5, -1},
                       Row{199 * 100, 200, 100}, Row{198 * 100, 199, 99}, Row{0, 7, 0}}) {
    EXPECT_EQ(roundQuotientHalfEven(r.n, r.c), r.want) << r.n << " / " << r.c;
  }
  // R(0 / 0), the colour position of the step X = Y = 0, has no value.
  EXPECT_THROW(roundQuotientHalfEven(0, 0), EInvalidOp);
  EXPECT_THROW(sampleOffset(1, 0, 0, 0), EInvalidOp);
}

// Every (h, X, c) the pass can form with a window that fits a picture, plus
// large random ones, against the floating-point form.
TEST(RoundQuotientHalfEven, AgreesWithDoubleDivision) {
  for (std::int64_t c = 1; c <= 260; ++c) {
    for (std::int64_t x = -c; x <= c; ++x) {
      for (std::int64_t h = -(c / 2) - 1; h <= c / 2 + 1; ++h) {
        ASSERT_EQ(roundQuotientHalfEven(h * x, c), viaDouble(h * x, c)) << h << " * " << x << " / " << c;
      }
    }
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 2'000'000; ++i) {
    const std::int64_t c = 1 + static_cast<std::int64_t>(random() % 5000);
    const std::int64_t x = static_cast<std::int64_t>(random() % (2 * c + 1)) - c;
    const std::int64_t h = static_cast<std::int64_t>(random() % (c + 1)) - c / 2;
    ASSERT_EQ(roundQuotientHalfEven(h * x, c), viaDouble(h * x, c)) << h << " * " << x << " / " << c;
  }
  // Products far beyond 32 bits (a huge step with a large h).
  for (int i = 0; i < 200'000; ++i) {
    const std::int64_t c = 1 + static_cast<std::int64_t>(random() % (std::int64_t{1} << 31));
    // n stays within 2^43 in magnitude, exact in a double. A quotient that is no tie lies at least
    // 1 / (2c) from a half, far more than the division's error, so viaDouble stays a valid
    // reference here.
    const std::int64_t n = static_cast<std::int64_t>(random() % (std::int64_t{1} << 44)) - (std::int64_t{1} << 43);
    ASSERT_EQ(roundQuotientHalfEven(n, c), viaDouble(n, c)) << n << " / " << c;
  }
}

TEST(ColumnPercent, CaptionPercentages) {
  std::vector<int> eight;
  // Column x of 8 stands at 100x / 8 percent: 12.5 gives 12 but 37.5 gives 38, each tie going to
  // its even neighbour.
  for (int x = 0; x < 8; ++x) eight.push_back(columnPercent(x, 8));
  EXPECT_EQ(eight, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88}));
  EXPECT_EQ(columnPercent(1, 200), 0);
  EXPECT_EQ(columnPercent(3, 200), 2);
  EXPECT_EQ(columnPercent(5, 200), 2);
  EXPECT_EQ(columnPercent(199, 200), 100);
  EXPECT_EQ(columnPercent(198, 199), 99);
}

TEST(SampleOffsets, StartUpPictureExamples) {
  struct Row { int x, y; std::int64_t c, d; std::vector<SampleOffset> samples; };
  const Row rows[] = {
      {2, 4, 4, 2, {{-1, -2}, {0, -1}, {0, 0}, {0, 1}}},
      {0, 3, 3, 1, {{0, -1}, {0, 0}}},
      {4, -4, 4, 2, {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}}},
      {5, 3, 5, 2, {{-2, -1}, {-1, -1}, {0, 0}, {1, 1}}},
  };
  // For the step (2, 4) the window is 4 long with half 2, so h runs -2 .. 1. At h = -1 the offset
  // is (R(-2 / 4), R(-4 / 4)) = (0, -1), the tie -0.5 going to 0.
  for (const Row& r : rows) {
    const SampleWindow window = sampleWindow(r.x, r.y);
    EXPECT_EQ(window.length, r.c);
    EXPECT_EQ(window.half, r.d);
    std::vector<SampleOffset> offsets = sampleOffsets(r.x, r.y);
    // 2d samples in h order, then h = d .. 1 beyond them (the start offset).
    ASSERT_GE(offsets.size(), r.samples.size()) << r.x << "," << r.y;
    // The size check above keeps this a cut: on a shorter result, resize would append zero offsets
    // instead.
    offsets.resize(r.samples.size());
    EXPECT_EQ(offsets, r.samples) << r.x << "," << r.y;
  }
}

TEST(SampleOffsets, StartOffsetIsHOne) {
  // Index d + 1 holds h = 1, also when d is 0 or 1.
  for (auto [x, y] : {std::pair{1, 0}, std::pair{-1, 1}, std::pair{0, -2}, std::pair{3, 2}, std::pair{7, -5}}) {
    const SampleWindow w = sampleWindow(x, y);
    const std::vector<SampleOffset> offsets = sampleOffsets(x, y);
    ASSERT_GT(offsets.size(), static_cast<std::size_t>(w.half + 1));
    EXPECT_EQ(offsets[w.half + 1], sampleOffset(1, x, y, w.length)) << x << "," << y;
  }
  EXPECT_EQ(sampleOffsets(1, 0)[1], (SampleOffset{1, 0}));
  EXPECT_EQ(sampleOffsets(-1, -1)[1], (SampleOffset{-1, -1}));
}

// The magnitude of INT_MIN is 2^31, one more than an int holds, so the length has to be formed in
// 64 bits.
TEST(SampleWindow, MostNegativeStepHasAWindowLongerThanAnyPicture) {
  for (auto [x, y] : {std::pair{INT_MIN, 0}, std::pair{0, INT_MIN}, std::pair{INT_MIN, INT_MIN},
                      std::pair{INT_MIN, INT_MAX}}) {
    const SampleWindow w = sampleWindow(x, y);
    EXPECT_EQ(w.length, std::int64_t{1} << 31);
    EXPECT_EQ(w.half, std::int64_t{1} << 30);
  }
}

}  // namespace
}  // namespace destreak::filter
