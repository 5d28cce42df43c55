// The engine against the transcription on random pictures and steps: few
// distinct colours, several sharing a level (so ties decide), sizes from 0
// up to a few hundred, steps small and large, negative, and 0 on one axis.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "filter/darkest_rule.h"
#include "filter/level.h"
#include "test_pictures.h"
#include "tests/platform/thread_limit.h"

namespace destreak::filter {
namespace {

using testing::applyBoth;
using testing::MemoryPicture;
using testing::rgb;

std::int32_t randomSize(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return static_cast<std::int32_t>(random() % 4);        // 0 to 3
    case 1: return 4 + static_cast<std::int32_t>(random() % 12);
    case 2: return 60 + static_cast<std::int32_t>(random() % 10);  // around a block edge
    default: return static_cast<std::int32_t>(random() % 300);
  }
}

std::int32_t randomStep(std::mt19937& random) {
  const std::int32_t sign = random() % 2 ? 1 : -1;
  switch (random() % 10) {
    case 0: return 0;
    case 1: return sign;
    case 2: return 2 * sign;
    case 3: return sign * static_cast<std::int32_t>(1000 + random() % 100000);
    case 4: return random() % 2 ? INT_MIN : INT_MAX;
    default: return sign * static_cast<std::int32_t>(random() % 41);
  }
}

MemoryPicture randomScene(std::int32_t w, std::int32_t h, std::mt19937& random) {
  // A handful of colours; red, green and blue pure colours tie at 255,
  // greys and the mixed ones tie with each other.
  const ColourWord palette[] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(85, 85, 85),
                                rgb(100, 100, 100), rgb(200, 50, 50), rgb(0, 0, 0), rgb(255, 255, 255)};
  const int colours = 2 + static_cast<int>(random() % 7);
  MemoryPicture picture(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) picture.at(x, y) = palette[random() % colours];
  return picture;
}

TEST(EngineVsTranscription, RandomPicturesAndSteps) {
  std::mt19937 random(20240607);
  for (int round = 0; round < 400; ++round) {
    const std::int32_t w = randomSize(random), h = randomSize(random);
    std::int32_t x = randomStep(random), y = randomStep(random);
    if (x == 0 && y == 0 && round % 3) y = 3;  // keep the failing case rarer
    const MemoryPicture start = randomScene(w, h, random);
    for (int threads : {1, static_cast<int>(2 + random() % 6)}) {
      applyBoth(start, x, y, threads, static_cast<std::uint32_t>(round));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Words no bitmap gives (high byte set, negative) have levels outside 0 to
// 765, some at 768 and above, which never beat the start value: the vector
// paths must keep the formula and the comparison exact for them too.
TEST(EngineVsTranscription, ArbitraryColourWords) {
  std::mt19937 random(5);
  const ColourWord odd[] = {-1, 768, 769, 0x300, 0x10000, 0x02FFFF, INT_MIN, INT_MAX, -256, -65537};
  for (auto [w, h, x, y] : {std::tuple{67, 41, 5, 3}, std::tuple{37, 70, -4, 7}, std::tuple{9, 9, 1, 0}}) {
    MemoryPicture start(w, h);
    for (std::int32_t py = 0; py < h; ++py) {
      for (std::int32_t px = 0; px < w; ++px) {
        start.at(px, py) = random() % 3 ? odd[random() % 10] : static_cast<ColourWord>(random());
      }
    }
    for (int threads : {1, 3}) applyBoth(start, x, y, threads);
  }
}

// Words whose level is the start level itself (768: 0x0102FFFF is
// 255 + 255 + 258) tie with the start and never take its place, however
// early in the search they come; 767 always does. A scene of such words
// and its neighbours, with every step short enough to write pixels, on the
// short-window and the long-window paths.
TEST(EngineVsTranscription, LevelOfTheStartNeverTakesItsPlace) {
  std::mt19937 random(768);
  const ColourWord words[] = {0x0102FFFF, 0x0103FEFF, 0x0103FFFF, 0x0102FFFE, 0x0002FFFF};  // 768, 768, 769, 767, 512
  static_assert(colourLevel(0x0103FEFF) == kColourStartLevel && colourLevel(0x0102FFFE) == kColourStartLevel - 1);
  for (auto [x, y] : {std::pair{5, 3}, std::pair{-4, 4}, std::pair{0, 9}, std::pair{17, -2}, std::pair{1, 1}}) {
    MemoryPicture start(70, 45);
    for (std::int32_t py = 0; py < 45; ++py) {
      for (std::int32_t px = 0; px < 70; ++px) start.at(px, py) = words[random() % (random() % 2 ? 3 : 5)];
    }
    for (int threads : {1, 3}) applyBoth(start, x, y, threads);
  }
}

// Wide pictures give many blocks; the captions must still come out in
// column order on any number of threads.
TEST(EngineVsTranscription, WidePicturesOnManyThreads) {
  std::mt19937 random(99);
  for (auto [w, h, x, y] : {std::tuple{1500, 9, 3, 2}, std::tuple{2000, 40, -40, 17}, std::tuple{700, 13, 1, -1}}) {
    const MemoryPicture start = randomScene(w, h, random);
    for (int threads : {2, 8, 0}) applyBoth(start, x, y, threads);
  }
}

// When the system starts fewer threads than asked, the threads that start
// and the calling thread do the work: same pixels, planes and captions.
TEST(EngineVsTranscription, ThreadsThatDoNotStart) {
  std::mt19937 random(7);
  const MemoryPicture start = randomScene(900, 30, random);
  const testing::Outcome all = applyBoth(start, 5, -3, 8);
  for (int allowed : {0, 1, 3}) {
    destreak::testing::ThreadLimit limit(allowed);
    const testing::Outcome some = applyBoth(start, 5, -3, 8);
    EXPECT_TRUE(some.picture == all.picture) << allowed;
    EXPECT_EQ(some.captions, all.captions);
    EXPECT_GT(destreak::testing::ThreadLimit::refused(), 0);
  }
}

}  // namespace
}  // namespace destreak::filter
