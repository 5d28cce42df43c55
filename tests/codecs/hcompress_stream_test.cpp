// HCOMPRESS tiles as CFITSIO's own encoder (what fpack runs) writes them
// from a trailed star field, 16-bit and 32-bit: whole streams pass, with or
// without bytes after their end; a stream cut anywhere, or damaged where
// the decoder would then read on, is refused before CFITSIO decodes it, as
// are headers it cannot take. The read bound covers every whole stream.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/fits_tile_table.h"
#include "codecs/hcompress_stream.h"
#include "camera_field.h"

// Under the leak checker: CFITSIO 4.2's HCOMPRESS decoder keeps its
// quadtree scratch when a damaged stream stops it, as these cases do.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcfitsio.so\n"; }

namespace destreak {
namespace {

constexpr int kWidth = 100, kHeight = 16;  // one tile of fpack's default: a row band

stars::testing::DeepCameraField starField(int heightPx) {
  stars::testing::CameraSetup setup;
  setup.widthPx = kWidth;
  setup.heightPx = heightPx;
  setup.trailPx = 7;
  setup.trailAngleDeg = 30;
  setup.seed = 5;
  return stars::testing::makeDeepCameraField(setup, {1, 65535});
}

// A 16-bit camera band, as CFITSIO's encoder codes it losslessly (scale 0).
std::vector<std::uint8_t> starTile(int bitpix) {
  const auto field = starField(kHeight);
  std::vector<std::uint8_t> out(kWidth * kHeight * 16 + 1024);
  long bytes = static_cast<long>(out.size());
  int status = 0;
  if (bitpix == 32) {
    // Wider values: the sky moved up by 2^20, as a 32-bit frame holds it.
    std::vector<LONGLONG> a(field.values.begin(), field.values.end());
    for (LONGLONG& v : a) v += 1 << 20;
    fits_hcompress64(a.data(), kHeight, kWidth, 0, reinterpret_cast<char*>(out.data()), &bytes, &status);
  } else {
    std::vector<int> a(field.values.begin(), field.values.end());
    fits_hcompress(a.data(), kHeight, kWidth, 0, reinterpret_cast<char*>(out.data()), &bytes, &status);
  }
  EXPECT_EQ(status, 0);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

TEST(HcompressStream, WholeStreamsPassAndTheBoundCoversThem) {
  for (const int bitpix : {16, 32}) {
    SCOPED_TRACE("BITPIX " + std::to_string(bitpix));
    std::vector<std::uint8_t> tile = starTile(bitpix);
    ASSERT_GT(tile.size(), 200u);
    EXPECT_EQ(hcompressTileProblem(tile.data(), tile.size(), kWidth * kHeight, bitpix), nullptr);
    EXPECT_GE(hcompressReadBoundBytes(tile.data()), tile.size());
    tile.resize(tile.size() + 40, 0xA5);  // what follows a stream is never read
    EXPECT_EQ(hcompressTileProblem(tile.data(), tile.size(), kWidth * kHeight, bitpix), nullptr);
  }
}

TEST(HcompressStream, DamagedOrCutStreamsAreRefused) {
  const std::vector<std::uint8_t> whole = starTile(16);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t pixels;
    const char* problem;
  };
  auto cut = [&](std::size_t bytes) { return std::vector<std::uint8_t>(whole.begin(), whole.begin() + bytes); };
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> s = whole;
    s[at] = value;
    return s;
  };
  const std::size_t pixels = kWidth * kHeight;
  const char* const pastItsBytes = "an HCOMPRESS tile that runs past its bytes";
  const std::vector<Case> cases = {
      {"header cut short (CFITSIO copies 25 bytes)", cut(24), pixels, "an HCOMPRESS tile cut short"},
      {"not HCOMPRESS", with(0, 0xEE), pixels, "an HCOMPRESS tile cut short"},
      {"another tile's size", whole, pixels - kHeight, "an HCOMPRESS tile of another size"},
      {"40 bit planes", with(22, 40), pixels, "an HCOMPRESS tile of more bit planes than its decoder holds"},
      {"header alone", cut(25), pixels, pastItsBytes},
      {"cut in the bit planes", cut(whole.size() / 2), pixels, pastItsBytes},
      {"last byte of the signs cut", cut(whole.size() - 1), pixels, pastItsBytes},
      {"more planes than coded", with(23, static_cast<std::uint8_t>(whole[23] + 3)), pixels, pastItsBytes},
  };
  for (const Case& c : cases) {
    const char* problem = hcompressTileProblem(c.stream.data(), c.stream.size(), c.pixels, 16);
    EXPECT_STREQ(problem ? problem : "(none)", c.problem) << c.name;
  }
}

// The field as a picture of `bitpix` samples in memory order, as the tile
// table's coder takes it: 8-bit scaled down, 32-bit moved up as starTile's.
std::vector<std::byte> pictureOf(const stars::testing::DeepCameraField& field, int bitpix) {
  const std::size_t width = static_cast<std::size_t>(bitpix) / 8;
  std::vector<std::byte> picture(field.values.size() * width);
  for (std::size_t i = 0; i < field.values.size(); ++i) {
    const int v = static_cast<int>(field.values[i]);
    if (bitpix == 8) {
      picture[i] = static_cast<std::byte>(v / 256);
    } else if (bitpix == 16) {
      const auto s = static_cast<std::int16_t>(v - 32768);
      std::memcpy(&picture[2 * i], &s, 2);
    } else {
      const std::int32_t s = v + (1 << 20);
      std::memcpy(&picture[4 * i], &s, 4);
    }
  }
  return picture;
}

// The stream CFITSIO's encoder (fpack's) makes of one kWidth x kHeight tile
// of `values`.
std::vector<std::uint8_t> fpackStream(const std::vector<LONGLONG>& values, int bitpix) {
  std::vector<std::uint8_t> out(values.size() * 16 + 1024);
  long bytes = static_cast<long>(out.size());
  int status = 0;
  if (bitpix == 32) {
    std::vector<LONGLONG> a = values;
    fits_hcompress64(a.data(), kHeight, kWidth, 0, reinterpret_cast<char*>(out.data()), &bytes, &status);
  } else {
    std::vector<int> a(values.begin(), values.end());
    fits_hcompress(a.data(), kHeight, kWidth, 0, reinterpret_cast<char*>(out.data()), &bytes, &status);
  }
  EXPECT_EQ(status, 0);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// HCOMPRESS tiles of fpack's default shape, a band of kHeight rows.
FitsTiles bandTiles() {
  FitsTiles tiles;
  tiles.algorithm = HCOMPRESS_1;
  tiles.tilePx = {kWidth, kHeight};
  return tiles;
}

// The tile table's HCOMPRESS tiles are the streams fpack's coder writes
// (its first size the tile's rows), and such streams read back whole.
TEST(HcompressStream, TableTilesAreTheCodersStreams) {
  for (const int bitpix : {8, 16, 32}) {
    SCOPED_TRACE("BITPIX " + std::to_string(bitpix));
    const FitsTiles tiles = bandTiles();
    const std::vector<long> naxes = {kWidth, kHeight};
    const std::vector<std::byte> picture = pictureOf(starField(kHeight), bitpix);
    std::vector<LONGLONG> values(kWidth * kHeight);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::int16_t s16;
      std::int32_t s32;
      if (bitpix == 8) values[i] = static_cast<std::uint8_t>(picture[i]);
      if (bitpix == 16) std::memcpy(&s16, &picture[2 * i], 2), values[i] = s16;
      if (bitpix == 32) std::memcpy(&s32, &picture[4 * i], 4), values[i] = s32;
    }
    const std::vector<std::uint8_t> fpacked = fpackStream(values, bitpix);
    std::vector<std::uint8_t> coded;
    ASSERT_TRUE(encodeTile(tiles, naxes, bitpix, 0, picture.data(), 0, coded));
    EXPECT_EQ(coded, fpacked);
    std::vector<std::byte> back(picture.size());
    ASSERT_EQ(decodeTile(tiles, naxes, bitpix, 0, fpacked.data(), fpacked.size(), back.data(), 0), nullptr);
    EXPECT_EQ(back, picture);
  }
}

// A picture of three row bands, the last one short, at each integer depth,
// with the extremes of 8 and 16 bits: every tile coded and decoded again.
TEST(HcompressStream, TableTilesRoundTripAtEveryDepth) {
  constexpr int kRows = 2 * kHeight + 8;
  for (const int bitpix : {8, 16, 32}) {
    SCOPED_TRACE("BITPIX " + std::to_string(bitpix));
    const FitsTiles tiles = bandTiles();
    const std::vector<long> naxes = {kWidth, kRows};
    std::vector<std::byte> picture = pictureOf(starField(kRows), bitpix);
    if (bitpix == 8) picture[0] = std::byte{255}, picture[1] = std::byte{0};
    if (bitpix == 16) {
      const std::int16_t low = -32768, high = 32767;
      std::memcpy(&picture[0], &low, 2);
      std::memcpy(&picture[2], &high, 2);
    }
    std::vector<std::byte> back(picture.size());
    for (std::size_t t = 0; t < 3; ++t) {
      std::vector<std::uint8_t> coded;
      ASSERT_TRUE(encodeTile(tiles, naxes, bitpix, t, picture.data(), 0, coded));
      ASSERT_EQ(decodeTile(tiles, naxes, bitpix, t, coded.data(), coded.size(), back.data(), 0), nullptr);
    }
    EXPECT_EQ(back, picture);
  }
}

// Only lossless integer planes take the tile table: a lossy source's SCALE
// would no longer describe the result, and floats are quantised.
TEST(HcompressStream, TileTableTakesLosslessIntegerPlanes) {
  auto card = [](const std::string& key, const std::string& value) {
    std::string c = key;
    c.resize(8, ' ');
    c += "= " + value;
    c.resize(80, ' ');
    return c;
  };
  const std::vector<std::string> table = {card("NAXIS1", "8"), card("NAXIS2", "3"), card("PCOUNT", "100"),
                                          card("TFIELDS", "1"), card("TTYPE1", "'COMPRESSED_DATA'"),
                                          card("TFORM1", "'1PB(50)'")};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<long> tilePx;
    int bitpix;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"SCALE 0", {card("ZNAME1", "'SCALE   '"), card("ZVAL1", "0.0000000E+00")}, {70, 20}, 16, true},
      {"no SCALE", {}, {70, 20}, 32, true},
      {"lossy SCALE 4", {card("ZNAME1", "'SCALE   '"), card("ZVAL1", "4.0")}, {70, 20}, 16, false},
      {"SCALE named without its value", {card("ZNAME1", "'SCALE   '")}, {70, 20}, 16, false},
      {"quantised floats", {}, {70, 20}, -32, false},
      {"tiles two planes deep", {}, {70, 20, 2}, 16, false},
      {"plane tiles of a cube", {}, {70, 20, 1}, 16, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> cards = table;
    cards.insert(cards.end(), c.extra.begin(), c.extra.end());
    FitsTiles tiles;
    tiles.algorithm = HCOMPRESS_1;
    tiles.tilePx = c.tilePx;
    EXPECT_EQ(ownTileTable(cards, tiles, c.bitpix).has_value(), c.taken) << c.name;
  }
}

}  // namespace
}  // namespace destreak
