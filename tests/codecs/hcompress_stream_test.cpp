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

#include "codecs/hcompress_stream.h"
#include "camera_field.h"

// Under the leak checker: CFITSIO 4.2's HCOMPRESS decoder keeps its
// quadtree scratch when a damaged stream stops it, as these cases do.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcfitsio.so\n"; }

namespace destreak {
namespace {

constexpr int kWidth = 100, kHeight = 16;  // one tile of fpack's default: a row band

// A 16-bit camera band, as CFITSIO's encoder codes it losslessly (scale 0).
std::vector<std::uint8_t> starTile(int bitpix) {
  stars::testing::CameraSetup setup;
  setup.widthPx = kWidth;
  setup.heightPx = kHeight;
  setup.trailPx = 7;
  setup.trailAngleDeg = 30;
  setup.seed = 5;
  const auto field = stars::testing::makeDeepCameraField(setup, {1, 65535});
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

}  // namespace
}  // namespace destreak
