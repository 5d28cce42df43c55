// Our Rice coder of FITS tiles against CFITSIO's own (fits_rcomp*, the
// coder fpack uses): the same bytes for every sample width, for tiles of
// every kind of block (no change, small changes, raw differences that wrap
// the sample's range), and back to the same values; a damaged stream is
// refused, never read past.
#include <gtest/gtest.h>

#include <fitsio.h>
extern "C" {
#include <fitsio2.h>
}

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/fits_rice.h"

namespace destreak {
namespace {

// CFITSIO's stream of `values` (each the low 8 x bytePix bits).
std::vector<std::uint8_t> cfitsioRice(const std::vector<std::uint32_t>& values, int bytePix, int blockPx) {
  std::vector<std::uint8_t> out(values.size() * 5 + 64);  // raw blocks take a little over bytePix a value
  const int n = static_cast<int>(values.size());
  const int room = static_cast<int>(out.size());
  int length = 0;
  if (bytePix == 1) {
    std::vector<signed char> a(values.begin(), values.end());
    length = fits_rcomp_byte(a.data(), n, out.data(), room, blockPx);
  } else if (bytePix == 2) {
    std::vector<short> a(values.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<short>(static_cast<std::uint16_t>(values[i]));
    length = fits_rcomp_short(a.data(), n, out.data(), room, blockPx);
  } else {
    std::vector<int> a(values.size());
    std::memcpy(a.data(), values.data(), values.size() * 4);
    length = fits_rcomp(a.data(), n, out.data(), room, blockPx);
  }
  EXPECT_GT(length, 0);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A 16-bit camera frame's rows (sky, noise, trailed stars), scaled to the width.
std::vector<std::uint32_t> cameraRows(int bytePix, std::size_t pixels) {
  stars::testing::CameraSetup setup;
  setup.widthPx = 200;
  setup.heightPx = 40;
  setup.stars = 12;
  setup.trailPx = 9;
  setup.seed = 5;
  const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
  std::vector<std::uint32_t> values(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto x = static_cast<std::int32_t>(i % 200), y = static_cast<std::int32_t>((i / 200) % 40);
    const std::uint32_t level = (static_cast<std::uint32_t>(field.picture.pixel(x, y)) >> 8) & 0xffu;  // green
    values[i] = bytePix == 1 ? level : bytePix == 2 ? level * 200 + 1000 : level * 5'000'000u;
  }
  return values;
}

struct Tile {
  const char* name;
  int bytePix, blockPx;
  std::size_t pixels;
  std::function<std::uint32_t(std::size_t, std::mt19937&)> value;  // 0: the camera frame's
};

const std::vector<Tile> kTiles = {
    {"camera_u8", 1, 32, 7000, nullptr},
    {"camera_i16", 2, 32, 7000, nullptr},
    {"camera_i32", 4, 32, 4000, nullptr},
    {"camera_i16_block16_odd", 2, 16, 333, nullptr},
    // Blocks of no change, then a jump.
    {"flat_then_step_i16", 2, 32, 300, [](std::size_t i, std::mt19937&) { return i < 200 ? 500u : 40000u; }},
    // Differences over half the range wrap: raw blocks.
    {"noise_full_range_i16", 2, 32, 500, [](std::size_t, std::mt19937& r) { return r() & 0xffffu; }},
    {"noise_full_range_u8", 1, 32, 500, [](std::size_t, std::mt19937& r) { return r() & 0xffu; }},
    {"noise_full_range_i32", 4, 32, 500, [](std::size_t, std::mt19937& r) { return static_cast<std::uint32_t>(r()); }},
    // A lone outlier among small changes: a long unary run.
    {"spike_i32", 4, 32, 200, [](std::size_t i, std::mt19937&) { return i == 77 ? 0x7fffffffu : 10u + (i & 3); }},
    {"one_pixel_i16", 2, 32, 1, [](std::size_t, std::mt19937&) { return 1234u; }},
};

class RiceTile : public testing::TestWithParam<Tile> {};

TEST_P(RiceTile, EncodesAsCfitsioAndDecodesBack) {
  const Tile& tile = GetParam();
  std::mt19937 random(11);
  std::vector<std::uint32_t> values = cameraRows(tile.bytePix, tile.pixels);
  if (tile.value) {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = tile.value(i, random);
  }
  std::vector<std::uint8_t> ours;
  riceEncode(values.data(), values.size(), tile.blockPx, tile.bytePix, ours);
  EXPECT_EQ(ours, cfitsioRice(values, tile.bytePix, tile.blockPx));
  std::vector<std::uint32_t> back(values.size());
  ASSERT_TRUE(riceDecode(ours.data(), ours.size(), values.size(), tile.blockPx, tile.bytePix, back.data()));
  EXPECT_EQ(back, values);
  // Cut anywhere short of its last byte, the stream is refused (the
  // sanitizers see any read past the bytes given).
  for (std::size_t keep = 0; keep + 1 < ours.size(); keep += 1 + ours.size() / 97) {
    std::vector<std::uint8_t> cut(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(riceDecode(cut.data(), cut.size(), values.size(), tile.blockPx, tile.bytePix, back.data()))
        << "kept " << keep << " of " << ours.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Tiles, RiceTile, testing::ValuesIn(kTiles),
                         [](const testing::TestParamInfo<Tile>& info) { return std::string(info.param.name); });

TEST(RiceStream, DamagedStreamsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t pixels;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 10},
      {"first value only", {0x12, 0x34}, 10},
      // A code past the split codes for 32-bit values (fs 26..30).
      {"unknown block code", {0, 0, 0, 0, 0xd8, 0, 0, 0}, 4},
      // Zeros for ever: the unary part of a difference never ends.
      {"endless unary", std::vector<std::uint8_t>(64, 0x00), 40},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> out(c.pixels);
    const int bytePix = c.name == std::string("unknown block code") ? 4 : 2;
    // The endless unary needs a split code first: 0x10 = code 1 (fs 0) for 16-bit.
    std::vector<std::uint8_t> bytes = c.bytes;
    if (c.name == std::string("endless unary")) bytes[2] = 0x10;
    EXPECT_FALSE(riceDecode(bytes.data(), bytes.size(), c.pixels, 32, bytePix, out.data())) << c.name;
  }
}

}  // namespace
}  // namespace destreak
