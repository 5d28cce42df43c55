#include "stars/level_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "synthetic_field.h"

namespace destreak::stars {
namespace {

// Every cell holds its pixel's red + green + blue and whether any channel
// reaches the limit; an unreadable pixel (a word with its top byte set)
// counts as saturated with level 0. Random words on a width that leaves a
// tail after the four-pixel steps, and limits at the edges of a byte.
TEST(LevelImage, LevelsAndSaturationOfEveryPixel) {
  testing::MemoryView v(37, 5);
  std::mt19937 rng(7);
  for (std::int32_t y = 0; y < v.heightPx(); ++y)
    for (std::int32_t x = 0; x < v.widthPx(); ++x) {
      std::uint32_t w = rng() & 0xFFFFFF;
      if (x % 7 == 3) w = 0xFFFFFFFF;  // unreadable
      if (x % 11 == 5) w |= 0x01000000;
      if (x % 5 == 1) w = (rng() & 1) ? 0xFAFAFA : 0x00F900;
      v.setPixel(x, y, static_cast<filter::ColourWord>(w));
    }
  for (const int limit : {0, 1, 128, 249, 250, 255, 256, 1000}) {
    const LevelImage image(v, limit, 2);
    for (std::int32_t y = 0; y < v.heightPx(); ++y)
      for (std::int32_t x = 0; x < v.widthPx(); ++x) {
        const auto w = static_cast<std::uint32_t>(v.pixel(x, y));
        const int r = w & 0xFF, g = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF;
        const bool bad = (w >> 24) != 0;
        EXPECT_EQ(image.level(x, y), bad ? 0 : r + g + b) << "limit " << limit << " at " << x << ", " << y;
        EXPECT_EQ(image.saturated(x, y), bad || r >= limit || g >= limit || b >= limit)
            << "limit " << limit << " at " << x << ", " << y;
      }
  }
}

}  // namespace
}  // namespace destreak::stars
