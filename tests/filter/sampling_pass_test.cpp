// The sampling pass: captions, levels, which cells it writes, and how it
// fails, each through the engine and the transcription alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "filter/level.h"
#include "filter/reference_passes.h"
#include "test_pictures.h"

namespace destreak::filter {
namespace {

using testing::CaptionLog;
using testing::errorOf;
using testing::IconPicture;
using testing::MemoryPicture;
using testing::rgb;
using testing::TwinPlanes;

std::vector<std::string> quantization(std::initializer_list<int> percents) {
  std::vector<std::string> texts;
  for (int p : percents) texts.push_back("Quantization " + std::to_string(p) + "%");
  return texts;
}

// Captions of the engine on `threads` threads and of the transcription.
std::pair<std::vector<std::string>, std::vector<std::string>> captionsOf(const PictureSource& picture,
                                                                         int threads) {
  TwinPlanes& planes = TwinPlanes::shared();
  CaptionLog engine, reference;
  samplingPass(picture, picture.widthPx(), picture.heightPx(), planes.engine.ref(), engine.fn(), {threads});
  reference::samplingPass(picture, picture.widthPx(), picture.heightPx(), planes.reference.ref(), reference.fn());
  return {engine.texts, reference.texts};
}

TEST(SamplingPass, CaptionPerColumnRoundsHalvesToEven) {
  {
    auto [engine, reference] = captionsOf(MemoryPicture(8, 2), 1);
    EXPECT_EQ(engine, quantization({0, 12, 25, 38, 50, 62, 75, 88}));
    EXPECT_EQ(reference, engine);
  }
  for (int threads : {1, 3}) {
    // H = 0: every column still shows its caption, and nothing is read.
    auto [e200, r200] = captionsOf(MemoryPicture(200, 0), threads);
    EXPECT_EQ(e200.front(), "Quantization 0%");
    EXPECT_EQ(e200[1], "Quantization 1%");  // columns 0 and 1 both 0
    EXPECT_EQ(e200[2], "Quantization 2%");  // columns 3, 4, 5 all 2
    EXPECT_EQ(e200[3], "Quantization 3%");
    EXPECT_EQ(e200.back(), "Quantization 100%");
    EXPECT_EQ(e200, r200);
    auto [e199, r199] = captionsOf(MemoryPicture(199, 3), threads);
    EXPECT_EQ(e199.back(), "Quantization 99%");
    EXPECT_EQ(e199, r199);
  }
  // No graphic: no caption at all.
  auto [empty, emptyRef] = captionsOf(MemoryPicture(0, 0), 1);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(emptyRef.empty());
}

TEST(SamplingPass, LevelOfEveryKindOfColourWord) {
  struct Row { ColourWord v; std::int32_t level; };
  const Row rows[] = {
      {rgb(255, 255, 255), 765}, {rgb(0, 0, 0), 0},    {rgb(48, 32, 16), 96},
      {rgb(255, 0, 0), 255},     {rgb(0, 0, 255), 255}, {-1, -1},
      // Words no bitmap gives, for the exact formula: the high byte counts
      // 256 per unit through v div 65536, and negative words truncate.
      {0x01000000, 256},         {static_cast<ColourWord>(0x80000000), -32768},
      {-256, -1},                {-65536, -1},          {-65537, -2},
      {INT_MAX, 255 + 255 + 32767},
  };
  for (const Row& row : rows) {
    MemoryPicture picture(1, 1, row.v);
    for (int threads : {1, 2}) {
      TwinPlanes& planes = TwinPlanes::shared();
      samplingPass(picture, 1, 1, planes.engine.ref(), {}, {threads});
      EXPECT_EQ(planes.engine.ref().levels[0], row.level) << row.v;
      EXPECT_EQ(planes.engine.ref().colors[0], row.v);
    }
    TwinPlanes& planes = TwinPlanes::shared();
    reference::samplingPass(picture, 1, 1, planes.reference.ref(), [](Phase, int) {});
    EXPECT_EQ(planes.reference.ref().levels[0], row.level) << row.v;
  }
}

TEST(SamplingPass, ShiftFormOfTheLevelIsExact) {
  std::mt19937 random(3);
  for (int i = 0; i < 1'000'000; ++i) {
    const auto v = static_cast<ColourWord>(random());
    ASSERT_EQ(colourLevelOf(v), colourLevel(v)) << v;
  }
  for (ColourWord v : {INT_MIN, INT_MIN + 1, INT_MAX, -1, -255, -256, -257, -65535, -65536, -65537, 0, 255, 256}) {
    EXPECT_EQ(colourLevelOf(v), colourLevel(v)) << v;
  }
}

// Only cells inside the picture are written: a smaller picture leaves the
// rest of a larger earlier one.
TEST(SamplingPass, SmallerPictureLeavesTheCellsBeyondIt) {
  Planes planes;
  MemoryPicture big(720, 480), small(100, 50);
  for (std::int32_t y = 0; y < 480; ++y)
    for (std::int32_t x = 0; x < 720; ++x) big.at(x, y) = rgb(x % 256, y % 256, (x + y) % 7);
  for (std::int32_t y = 0; y < 50; ++y)
    for (std::int32_t x = 0; x < 100; ++x) small.at(x, y) = rgb(1, 2, x % 3);
  samplingPass(big, 720, 480, planes.ref(), {}, {4});
  samplingPass(small, 100, 50, planes.ref(), {}, {4});
  const PlanesRef p = planes.ref();
  for (std::int32_t x = 0; x < kMaxPictureWidth; x += (x < 730 ? 1 : 97)) {
    for (std::int32_t y = 0; y < kMaxPictureHeight; y += (y < 490 ? 1 : 89)) {
      const ColourWord want = x < 100 && y < 50 ? small.at(x, y) : x < 720 && y < 480 ? big.at(x, y) : 0;
      ASSERT_EQ(p.colors[cellIndex(x, y)], want) << x << "," << y;
      ASSERT_EQ(p.levels[cellIndex(x, y)], (want & 255) + ((want >> 8) & 255) + (want >> 16)) << x << "," << y;
    }
  }
}

TEST(SamplingPass, HeightZeroWritesNoCell) {
  TwinPlanes& planes = TwinPlanes::shared();
  planes.scramble(16, 5);
  samplingPass(MemoryPicture(9, 0), 9, 0, planes.engine.ref(), {}, {1});
  EXPECT_EQ(planes.difference(16), "");
}

// An icon fails at its first pixel: the caption stays at column 0's and no
// cell has been written, however many threads run the pass.
TEST(SamplingPass, IconFailsAtTheFirstPixel) {
  const IconPicture icon(32 * 64, 40);
  const std::string want = "EInvalidOperation: Impossible de modifier que les images comportant un bitmap";
  for (int threads : {1, 4}) {
    TwinPlanes& planes = TwinPlanes::shared();
    planes.scramble(icon.widthPx() + 1, 9);
    CaptionLog engine, reference;
    EXPECT_EQ(errorOf([&] { samplingPass(icon, icon.widthPx(), 40, planes.engine.ref(), engine.fn(), {threads}); }), want);
    EXPECT_EQ(errorOf([&] { reference::samplingPass(icon, icon.widthPx(), 40, planes.reference.ref(), reference.fn()); }), want);
    EXPECT_EQ(engine.texts, quantization({0}));
    EXPECT_EQ(reference.texts, quantization({0}));
    EXPECT_EQ(planes.difference(icon.widthPx() + 1), "");
  }
}

// The planes' limit, as whoever hands a picture to the planes refuses it
// (the window's Apply, destreak-cli from a file's header): the size and the
// limit named; the largest picture that fits accepted.
TEST(PlaneLimit, RefusesPicturesLargerThanThePlanes) {
  const std::string limit = " pixels; Destreak can filter pictures of at most 7000 x 5000 pixels";
  struct Row { std::int64_t w, h; std::string want; };
  const Row rows[] = {
      {7001, 10, "EPictureTooLarge: The picture is 7001 x 10" + limit},
      {10, 5001, "EPictureTooLarge: The picture is 10 x 5001" + limit},
      {INT_MAX, INT_MAX, "EPictureTooLarge: The picture is 2147483647 x 2147483647" + limit},
      {100000, 50000, "EPictureTooLarge: The picture is 100000 x 50000" + limit},  // a FITS header's axes
      {7000, 5000, ""},
      {0, 0, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(errorOf([&] { checkFitsPlanes(row.w, row.h); }), row.want) << row.w << " x " << row.h;
    EXPECT_EQ(fitsPlanes(row.w, row.h), row.want.empty());
  }
}

// The passes take planes that hold the picture. Handed planes that do not
// (a caller that skipped the check, or band-sized planes too small), they
// refuse before anything: no caption, no pixel read, no cell written.
TEST(SamplingPass, RefusesPlanesThatDoNotHoldThePicture) {
  std::vector<std::int32_t> colours(64 * 16, 7), levels(64 * 16, 7);
  const PlanesRef band{colours.data(), levels.data(), 16, 0, colours.size()};  // 64 columns of 16 rows
  PlanesRef shifted = band;
  shifted.firstRow = 3;
  const PlanesRef full = TwinPlanes::shared().engine.ref();
  struct Row { std::int32_t w, h; PlanesRef planes; };
  const Row rows[] = {{7001, 10, full}, {10, 5001, full}, {INT_MAX, INT_MAX, full},
                      {65, 16, band},   {64, 17, band},   {64, 16, shifted}};
  for (const Row& row : rows) {
    const IconPicture untouchable(row.w, row.h);  // any access would throw and count
    IconPicture target(row.w, row.h);
    CaptionLog log;
    EXPECT_EQ(errorOf([&] { samplingPass(untouchable, row.w, row.h, row.planes, log.fn(), {4}); }),
              "unexpected: samplingPass: the planes do not hold the picture")
        << row.w << " x " << row.h;
    EXPECT_EQ(errorOf([&] { darkestPass(target, 2, 4, row.w, row.h, row.planes, log.fn(), {4}); }),
              "unexpected: darkestPass: the planes do not hold the picture");
    EXPECT_TRUE(log.texts.empty());
    EXPECT_EQ(untouchable.accesses() + target.accesses(), 0);
  }
  EXPECT_EQ(std::count(colours.begin(), colours.end(), 7) + std::count(levels.begin(), levels.end(), 7),
            static_cast<std::ptrdiff_t>(2 * colours.size()));
  // Planes as large as the picture hold it; the largest picture that fits
  // the full planes is accepted.
  CaptionLog log;
  samplingPass(MemoryPicture(64, 16), 64, 16, band, log.fn(), {2});
  samplingPass(MemoryPicture(7000, 0), 7000, 0, TwinPlanes::shared().engine.ref(), log.fn(), {1});
  EXPECT_EQ(log.texts.back(), "Quantization 100%");
}

}  // namespace
}  // namespace destreak::filter
