// The darkest-pixel pass on hand-made cases, each run through the engine
// (one and several threads) and the transcription, which must agree on
// pixels, planes and captions; the cases also pin down the expected result.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "filter/sample_offsets.h"
#include "test_pictures.h"

namespace destreak::filter {
namespace {

using testing::applyBoth;
using testing::MemoryPicture;
using testing::Outcome;
using testing::rgb;

constexpr ColourWord kBlack = rgb(0, 0, 0), kWhite = rgb(255, 255, 255);
constexpr ColourWord kRed = rgb(255, 0, 0), kBlue = rgb(0, 0, 255);

std::vector<std::string> computing(std::initializer_list<int> percents) {
  std::vector<std::string> texts;
  for (int p : percents) texts.push_back("Computing " + std::to_string(p) + "%");
  return texts;
}

std::vector<std::string> computingOnly(const std::vector<std::string>& captions) {
  std::vector<std::string> out;
  for (const std::string& t : captions)
    if (t.rfind("Computing ", 0) == 0) out.push_back(t);
  return out;
}

MemoryPicture randomPicture(std::int32_t w, std::int32_t h, std::uint32_t seed, int colours = 1 << 24) {
  std::mt19937 random(seed);
  MemoryPicture picture(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) picture.at(x, y) = static_cast<ColourWord>((random() % colours) * 0x010305u & 0xFFFFFFu);
  return picture;
}

// Runs the case on 1 and 3 threads; both must agree with the transcription
// and with each other.
Outcome apply(const MemoryPicture& start, std::int32_t x, std::int32_t y) {
  Outcome one = applyBoth(start, x, y, 1);
  Outcome three = applyBoth(start, x, y, 3);
  EXPECT_TRUE(one.picture == three.picture);
  return one;
}

// The colour comes from the darkest sample's own offset: from the first
// when all levels tie, from the last when only it is darkest.
TEST(DarkestPass, ColourFromTheDarkestSamplesOffset) {
  struct Row { int x, y; SampleOffset first, last; };
  const Row rows[] = {
      {2, 4, {-1, -2}, {0, 1}},
      {0, 3, {0, -1}, {0, 0}},
      {4, -4, {-2, 2}, {1, -1}},
      {5, 3, {-2, -1}, {1, 1}},
  };
  for (const Row& row : rows) {
    // Distinct colours, all of level 600.
    MemoryPicture tie(5, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) tie.at(x, y) = rgb(200 + x + 5 * y, 200 - x - 5 * y, 200);
    MemoryPicture lastDarkest(tie);
    lastDarkest.at(2 + row.last.dx, 2 + row.last.dy) = rgb(9, 0, 0);
    EXPECT_EQ(apply(tie, row.x, row.y).picture.at(2, 2), tie.at(2 + row.first.dx, 2 + row.first.dy))
        << row.x << "," << row.y;
    EXPECT_EQ(apply(lastDarkest, row.x, row.y).picture.at(2, 2), rgb(9, 0, 0)) << row.x << "," << row.y;
  }
}

TEST(DarkestPass, FiveByThreeRowTakesTheFirstOfEqualLevels) {
  // Levels 10, 200, 200, 200, 10 in row 1.
  const ColourWord a = rgb(10, 0, 0), b = rgb(0, 200, 0), c = rgb(100, 100, 0), d = rgb(0, 0, 200), e = rgb(0, 10, 0);
  MemoryPicture picture = randomPicture(5, 3, 3);
  const ColourWord row[] = {a, b, c, d, e};
  for (int x = 0; x < 5; ++x) picture.at(x, 1) = row[x];
  const Outcome out = apply(picture, 2, 0);
  MemoryPicture want(picture);
  want.at(1, 1) = a;
  want.at(2, 1) = b;
  want.at(3, 1) = c;
  EXPECT_TRUE(out.picture == want);
  EXPECT_EQ(computingOnly(out.captions), computing({20, 40, 60}));
  EXPECT_EQ(out.picture.writes(), 3);
}

TEST(DarkestPass, EqualLevelsShiftTowardsTheStep) {
  MemoryPicture picture(8, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) picture.at(x, y) = (x % 2) ? kBlue : kRed;
  for (int sign : {1, -1}) {
    const Outcome out = apply(picture, 2 * sign, 0);
    for (int x = 0; x < 8; ++x) {
      const int from = (x == 0 || x == 7) ? x : x - sign;
      EXPECT_EQ(out.picture.at(x, 1), picture.at(from, 1)) << "step " << 2 * sign << ", x " << x;
      EXPECT_EQ(out.picture.at(x, 0), picture.at(x, 0));
    }
  }
}

TEST(DarkestPass, ErodesBrightRunsByTheHalfWindow) {
  // Runs of 8 (x 3..10) and 3 (x 14..16) in row 2, d = 2.
  MemoryPicture picture(20, 5, kBlack);
  for (int x = 3; x <= 10; ++x) picture.at(x, 2) = kWhite;
  for (int x = 14; x <= 16; ++x) picture.at(x, 2) = kWhite;
  auto whiteRun = [](const MemoryPicture& p) {
    std::vector<int> xs;
    for (int x = 0; x < 20; ++x)
      if (p.at(x, 2) == kWhite) xs.push_back(x);
    return xs;
  };
  EXPECT_EQ(whiteRun(apply(picture, 4, 0).picture), (std::vector<int>{5, 6, 7, 8, 9}));
  EXPECT_EQ(whiteRun(apply(picture, -4, 0).picture), (std::vector<int>{4, 5, 6, 7, 8}));
  EXPECT_EQ(whiteRun(apply(picture, 4, 1).picture).size(), 5u);
}

TEST(DarkestPass, UniformPictureIsUnchanged) {
  const MemoryPicture picture(11, 9, rgb(30, 60, 90));
  for (auto [x, y] : {std::pair{5, 3}, std::pair{-7, 2}, std::pair{0, 1}, std::pair{1, 1}}) {
    EXPECT_TRUE(apply(picture, x, y).picture == picture) << x << "," << y;
  }
}

// Window length 1: no sample, every pixel takes the colour one step along
// (X, Y); along the edges that step points to, that position lies outside
// the picture and the pixel keeps its colour.
TEST(DarkestPass, WindowLengthOneMovesThePicture) {
  const MemoryPicture picture = randomPicture(6, 4, 11);
  for (int sx = -1; sx <= 1; ++sx) {
    for (int sy = -1; sy <= 1; ++sy) {
      if (sx == 0 && sy == 0) continue;
      const Outcome out = apply(picture, sx, sy);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
          const bool inside = x + sx >= 0 && x + sx < 6 && y + sy >= 0 && y + sy < 4;
          EXPECT_EQ(out.picture.at(x, y), inside ? picture.at(x + sx, y + sy) : picture.at(x, y))
              << "step " << sx << "," << sy << " pixel " << x << "," << y;
        }
      }
      EXPECT_EQ(computingOnly(out.captions), computing({0, 17, 33, 50, 67, 83}));
    }
  }
}

TEST(DarkestPass, BorderBandKeepsItsColours) {
  const MemoryPicture picture = randomPicture(12, 9, 5, 7);
  const Outcome out = apply(picture, 5, 3);
  int changed = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool band = x < 2 || x >= 10 || y < 2 || y >= 7;
      if (band) {
        EXPECT_EQ(out.picture.at(x, y), picture.at(x, y)) << x << "," << y;
      }
      changed += out.picture.at(x, y) != picture.at(x, y);
    }
  }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(out.picture.writes(), 8 * 5);
}

// X = Y = 0 fails at the first pixel with the caption at Computing 0%,
// after the planes were filled and before any pixel is written.
TEST(DarkestPass, NoStepFailsAtTheFirstPixel) {
  const MemoryPicture picture = randomPicture(9, 4, 2);
  const Outcome out = apply(picture, 0, 0);
  EXPECT_EQ(out.error, "EInvalidOp: Opération en virgule flottante incorrecte");
  EXPECT_EQ(out.captions.back(), "Computing 0%");
  EXPECT_EQ(computingOnly(out.captions).size(), 1u);
  EXPECT_EQ(out.picture.writes(), 0);
  const PlanesRef planes = testing::TwinPlanes::shared().engine.ref();
  EXPECT_EQ(planes.colors[cellIndex(8, 3)], picture.at(8, 3));
  // No pixel visited, no failure: every caption for H = 0, none for W = 0.
  EXPECT_EQ(apply(MemoryPicture(4, 0), 0, 0).error, "");
  EXPECT_EQ(computingOnly(apply(MemoryPicture(4, 0), 0, 0).captions), computing({0, 25, 50, 75}));
  EXPECT_TRUE(apply(MemoryPicture(0, 3), 0, 0).captions.empty());
}

TEST(DarkestPass, WindowLongerThanThePictureWritesNothing) {
  const MemoryPicture picture = randomPicture(720, 480, 8, 5);
  {
    const Outcome out = apply(picture, 1000, 0);
    EXPECT_EQ(out.captions.back(), "Quantization 100%");
    EXPECT_EQ(out.picture.writes(), 0);
  }
  {
    const Outcome out = apply(picture, 0, 600);
    std::vector<std::string> want;
    for (int p = 42; p <= 58; ++p) want.push_back("Computing " + std::to_string(p) + "%");
    EXPECT_EQ(computingOnly(out.captions), want);
    EXPECT_EQ(out.picture.writes(), 0);
  }
  // The most negative step: a window of 2^31, no column visited.
  const MemoryPicture small = randomPicture(40, 30, 4);
  for (auto [x, y] : {std::pair{INT_MIN, 0}, std::pair{3, INT_MIN}, std::pair{INT_MIN, INT_MIN}, std::pair{INT_MAX, 1}}) {
    const Outcome out = apply(small, x, y);
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(computingOnly(out.captions).empty());
    EXPECT_EQ(out.picture.writes(), 0);
  }
}

// Planes whose columns are only the picture's height, as a caller that
// filters small blocks takes them, give what the full planes give.
TEST(DarkestPass, PlanesAsTallAsThePicture) {
  const MemoryPicture start = randomPicture(75, 41, 9);
  for (auto [x, y] : {std::pair{5, 3}, std::pair{-4, 9}, std::pair{1, 0}, std::pair{12, -2}}) {
    const Outcome full = apply(start, x, y);
    MemoryPicture picture(start);
    std::vector<std::int32_t> colours(75 * 41), levels(75 * 41);
    const PlanesRef compact{colours.data(), levels.data(), 41, 0, colours.size()};
    samplingPass(picture, 75, 41, compact, {}, {3});
    darkestPass(picture, x, y, 75, 41, compact, {}, {3});
    EXPECT_TRUE(picture == full.picture) << "step (" << x << ", " << y << ")";
  }
}

}  // namespace
}  // namespace destreak::filter
