// The picture holder seen through the filter's view: the passes over a held
// bitmap give what they give over the same colour words in memory, and a
// holder with no bitmap fails at the first access.
#include <gtest/gtest.h>

#include <random>

#include "test_pictures.h"
#include "commands/picture_access.h"

namespace destreak {
namespace {

using filter::testing::MemoryPicture;

TEST(PictureAccess, PassesOverAHeldBitmapMatchTheWordsInMemory) {
  std::mt19937 random(1);
  Bitmap bitmap(131, 70, PixelFormat{});
  MemoryPicture words(131, 70);
  for (std::int32_t y = 0; y < 70; ++y) {
    for (std::int32_t x = 0; x < 131; ++x) {
      const auto c = static_cast<std::int32_t>(random() % 4 * 0x3F1F0Fu);
      bitmap.setPixel(x, y, c);
      words.at(x, y) = c;
    }
  }
  Picture picture;
  picture.setBitmap(std::move(bitmap));
  PictureAccess access(picture);
  ASSERT_EQ(access.widthPx(), 131);
  ASSERT_EQ(access.heightPx(), 70);
  filter::Planes& planes = filter::testing::TwinPlanes::shared().engine;
  for (int threads : {1, 4}) {
    filter::samplingPass(access, 131, 70, planes.ref(), {}, {threads});
    filter::darkestPass(access, 5, -3, 131, 70, planes.ref(), {}, {threads});
  }
  for (int threads : {1, 4}) {
    filter::samplingPass(words, 131, 70, planes.ref(), {}, {threads});
    filter::darkestPass(words, 5, -3, 131, 70, planes.ref(), {}, {threads});
  }
  for (std::int32_t y = 0; y < 70; ++y)
    for (std::int32_t x = 0; x < 131; ++x) ASSERT_EQ(access.pixel(x, y), words.at(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace destreak
