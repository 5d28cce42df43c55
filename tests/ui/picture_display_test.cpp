#include "ui/picture_display.h"

#include <gtest/gtest.h>

namespace destreak {
namespace {

// A 24-bit bitmap whose pixel (x, y) has red x, green y and blue 7.
Bitmap coordinateBitmap(int w, int h) {
  PixelFormat format;
  format.bitsPerPixel = 24;
  Bitmap bitmap(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap.setPixel(x, y, (x & 0xFF) | ((y & 0xFF) << 8) | (7 << 16));
  return bitmap;
}

QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
QRgb word(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, 7) & 0xFFFFFF; }

TEST(ScaledBitmap, SmallPictureRepeatsWholeRowsAndColumns) {
  // 3 x 2 fills the box in blocks of 240 x 240, with no blending at the seams.
  const QImage out = scaledBitmap(coordinateBitmap(3, 2), QSize(720, 480));
  ASSERT_EQ(out.size(), QSize(720, 480));
  for (const auto& [tx, ty, sx, sy] : {std::array{0, 0, 0, 0}, {239, 239, 0, 0}, {240, 0, 1, 0}, {479, 240, 1, 1},
                                       {480, 479, 2, 1}, {719, 479, 2, 1}}) {
    EXPECT_EQ(at(out, tx, ty), word(sx, sy)) << tx << "," << ty;
  }
}

TEST(ScaledBitmap, LargePictureDropsRowsAndColumnsAndLosesItsAspect) {
  // 3600 x 1200 squeezed into 720 x 480: every 5th column, every 2.5th row.
  const QImage out = scaledBitmap(coordinateBitmap(3600, 1200), QSize(720, 480));
  for (const auto& [tx, ty] : {std::array{0, 0}, {1, 1}, {2, 3}, {719, 479}, {360, 240}}) {
    EXPECT_EQ(at(out, tx, ty), word(tx * 5, ty * 5 / 2)) << tx << "," << ty;
  }
}

TEST(ScaledBitmap, PalettePicturesShowTheirColoursAndEmptyOnesNothing) {
  PixelFormat format;
  format.bitsPerPixel = 8;
  format.palette = std::vector<std::uint32_t>(256, 0);
  format.palette[5] = 0x123456;  // 0x00RRGGBB
  Bitmap bitmap(2, 2, format);
  bitmap.setPixel(1, 0, 0x563412);  // colour word: red low
  const QImage out = scaledBitmap(bitmap, QSize(4, 4));
  EXPECT_EQ(at(out, 2, 0), 0x123456u);
  EXPECT_EQ(at(out, 0, 0), 0x000000u);
  EXPECT_TRUE(scaledBitmap(Bitmap(), QSize(720, 480)).isNull());
}

}  // namespace
}  // namespace destreak
