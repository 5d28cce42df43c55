/*
 * Checks how a Bitmap lays out, reads and writes its pixels at 1 to 32 bits each, in both row
 * orders. Small helpers build PixelFormat values, which feed hand-made cases with known bytes as
 * well as two parameterized suites. The first suite turns given stored bytes into colour words;
 * the second fills pictures with seeded random bytes and uses the single-pixel calls as the
 * reference for the bulk ones. Storage tests cover stride, moves, empty sizes and the two kinds of
 * refusal, while write tests pin down which stored value a colour ends up as. Many expectations
 * are on raw bytes, because several stored values can read as the same colour.
 */
#include "codecs/bitmap.h"

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace destreak {
namespace {

// Red sits in the low byte, so rgb(0x30, 0x20, 0x10) is 0x102030. Palette entries in these tests
// go the other way, with red in the high byte: entry 0xFF0000 reads back as rgb(255, 0, 0), which
// is 0x0000FF.
constexpr std::int32_t rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

PixelFormat paletteFormat(std::uint16_t bits, std::vector<std::uint32_t> palette, bool topDown = false) {
  PixelFormat f;
  f.bitsPerPixel = bits;
  f.palette = std::move(palette);
  f.topDown = topDown;
  return f;
}

// The masks apply to the pixel taken as a little-endian number, so the bytes 0x00, 0xF8 under a
// red mask of 0xF800 are full red.
PixelFormat maskFormat(std::uint16_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                       bool topDown = false) {
  PixelFormat f;
  f.bitsPerPixel = bits;
  f.compression = Compression::BitFields;
  f.redMask = r;
  f.greenMask = g;
  f.blueMask = b;
  f.topDown = topDown;
  return f;
}

PixelFormat plainFormat(std::uint16_t bits, bool topDown = false) {
  PixelFormat f;
  f.bitsPerPixel = bits;
  f.topDown = topDown;
  return f;
}

// A 256-entry table whose colours are distinct except for a few repeats, so
// that writing must pick the lowest index of a duplicated colour.
std::vector<std::uint32_t> testPalette(std::size_t n) {
  std::vector<std::uint32_t> p(n);
  // The mask keeps the sum to 24 bits: at i = 255 it is 0x112222B and becomes 0x12222B. No entry
  // comes out black, so black read from a short table can only be an index beyond it.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(i * 0x010305 + 0x102030) & 0xFFFFFF;
  // With n = 5, entry 4 repeats entry 1 and entry 3 repeats entry 2. The size checks keep the
  // two-entry table free of repeats.
  if (n > 3) p[n - 1] = p[1];  // duplicates of entry 1 and 2
  if (n > 4) p[n - 2] = p[2];
  return p;
}

// Goes through the stream operator of PixelFormat, which is what the printer test at the end
// examines.
std::string name(const PixelFormat& f) {
  std::ostringstream os;
  os << f;
  return os.str();
}

// Every format the bitmap stores, in both row orders.
std::vector<PixelFormat> allFormats() {
  std::vector<PixelFormat> v;
  for (bool topDown : {false, true}) {
    v.push_back(paletteFormat(1, testPalette(2), topDown));
    v.push_back(paletteFormat(4, testPalette(16), topDown));
    v.push_back(paletteFormat(4, testPalette(5), topDown));  // indices beyond the table
    v.push_back(paletteFormat(8, testPalette(256), topDown));
    v.push_back(plainFormat(16, topDown));
    v.push_back(maskFormat(16, 0xF800, 0x07E0, 0x001F, topDown));
    v.push_back(maskFormat(16, 0x0F00, 0x00F0, 0x000F, topDown));
    v.push_back(plainFormat(24, topDown));
    v.push_back(plainFormat(32, topDown));
    v.push_back(maskFormat(32, 0xFF0000, 0x00FF00, 0x0000FF, topDown));
    v.push_back(maskFormat(32, 0x3FF00000, 0x000FFC00, 0x000003FF, topDown));
    // Red is in the lowest byte and blue in the highest, with a gap at 0x00FF0000, so code that
    // assumes the usual byte order fails here.
    v.push_back(maskFormat(32, 0x000000FF, 0x0000FF00, 0xFF000000, topDown));
  }
  return v;
}

// Covers row padding and unused bits too, not just pixels. The same seed gives the same bytes in
// two pictures of equal size, which the bulk write test depends on.
void fillRandom(Bitmap& b, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < b.dataBytes(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng());
}

TEST(BitmapStorage, StrideRoundsEachRowUpToFourBytes) {
  struct Case { std::int32_t width; std::uint16_t bits; std::uint64_t stride; };
  // For example, 33 pixels at 1 bpp need 5 bytes and take 8, and 5 pixels at 24 bpp need 15 and
  // take 16. The widest case gives 0x1FFFFFFFC, which does not fit in 32 bits, so the stride has
  // to be computed in 64.
  for (const Case& c : {Case{1, 1, 4}, Case{32, 1, 4}, Case{33, 1, 8}, Case{9, 4, 8}, Case{5, 8, 8},
                        Case{3, 16, 8}, Case{1, 24, 4}, Case{5, 24, 16}, Case{7000, 24, 21000},
                        Case{3, 32, 12}, Case{0, 24, 0}, Case{0x7FFFFFFF, 32, 0x1FFFFFFFCull}}) {
    EXPECT_EQ(Bitmap::strideFor(c.width, c.bits), c.stride) << c.width << " px at " << c.bits << " bpp";
  }
}

TEST(BitmapStorage, StartsZeroedAndMapsPictureRowsToStoredRows) {
  for (bool topDown : {false, true}) {
    Bitmap b(5, 3, plainFormat(24, topDown));
    ASSERT_EQ(b.strideBytes(), 16u);
    ASSERT_EQ(b.dataBytes(), 48u);
    for (std::size_t i = 0; i < b.dataBytes(); ++i) ASSERT_EQ(b.data()[i], 0) << i;
    // A bottom-up file stores the bottom row first.
    EXPECT_EQ(b.rowBytes(0), b.data() + (topDown ? 0 : 32));
    // Rows are 16 bytes, so in a bottom-up picture of height 3 the top row starts at 2 * 16 = 32
    // and row 2 at 0.
    EXPECT_EQ(b.rowBytes(2), b.data() + (topDown ? 32 : 0));
    EXPECT_EQ(b.rowBytes(3), nullptr);
    EXPECT_EQ(b.rowBytes(-1), nullptr);
  }
}

TEST(BitmapStorage, MoveLeavesTheSourceEmpty) {
  Bitmap a(4, 2, plainFormat(24));
  a.setPixel(1, 1, rgb(0x30, 0x20, 0x10));
  // Taken before the move, so that the comparison below proves the buffer itself changed hands and
  // was not copied.
  const std::uint8_t* bytes = a.data();
  Bitmap b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data(), bytes);
  EXPECT_EQ(b.pixel(1, 1), rgb(0x30, 0x20, 0x10));
  Bitmap c;
  c = std::move(b);
  EXPECT_EQ(c.pixel(1, 1), rgb(0x30, 0x20, 0x10));
  EXPECT_EQ(c.format().bitsPerPixel, 24);
  EXPECT_TRUE(b.empty());
}

TEST(BitmapStorage, EmptySizesHoldNoBytes) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}}) {
    Bitmap b(w, h, plainFormat(24));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.dataBytes(), 0u);
    // With no pixels, even (0, 0) is outside the picture and gives -1.
    EXPECT_EQ(b.pixel(0, 0), -1);
  }
}

TEST(BitmapStorage, SizesBeyondTheLimitFailAsSystemErrorBeforeAllocating) {
  // Each of these would need more than 2 GB (the last overflows 64 bits if
  // multiplied naively); none may be attempted.
  for (auto [w, h, bits] : {std::tuple{65536, 65536, 32}, std::tuple{0x7FFFFFFF, 1, 32},
                            std::tuple{0x7FFFFFFF, 0x7FFFFFFF, 32}, std::tuple{46341, 46341, 8}}) {
    // The third case is the one that overflows: about 2^31 * 2^31 pixels of 32 bits is near 2^67.
    // The 46341 case sits just over the limit, since a stride of 46344 times 46341 rows is
    // 2147627304 bytes, against 2147483648 for 2 GB.
    try {
      // An 8 bpp format needs a table, or it would be refused as an invalid graphic before its
      // size could matter.
      Bitmap b(w, h, bits == 8 ? paletteFormat(8, testPalette(2)) : plainFormat(bits));
      FAIL() << w << " x " << h;
    } catch (const EWin32Error& e) {
      EXPECT_EQ(e.message(), "Erreur Win32.  Code : 8.\nEspace mémoire insuffisant pour traiter cette commande");
    }
  }
}

TEST(BitmapStorage, RejectsSizesAndFormatsItCannotHoldOrWrite) {
  PixelFormat bits7 = plainFormat(7);
  PixelFormat fields24 = maskFormat(24, 0xFF0000, 0xFF00, 0xFF);
  PixelFormat fields8 = maskFormat(8, 0xE0, 0x1C, 0x03);
  // Given a full table so that the bit fields are the one thing wrong with this format.
  fields8.palette = testPalette(256);
  PixelFormat noTable = plainFormat(8);
  PixelFormat bigTable = paletteFormat(8, std::vector<std::uint32_t>(257));
  PixelFormat coreFields = maskFormat(16, 0xF800, 0x07E0, 0x001F);
  coreFields.header = HeaderKind::Core;
  PixelFormat core = plainFormat(24);
  core.header = HeaderKind::Core;
  PixelFormat coreTopDown = plainFormat(24, true);
  coreTopDown.header = HeaderKind::Core;
  // Each case breaks a single rule, because all refusals carry the same message and the text could
  // not tell two causes apart.
  struct Case { const char* what; std::int32_t w, h; PixelFormat f; };
  for (const Case& c : {Case{"negative width", -1, 1, plainFormat(24)}, Case{"negative height", 1, -1, plainFormat(24)},
                        Case{"7 bpp", 1, 1, bits7}, Case{"bit fields at 24", 1, 1, fields24},
                        Case{"bit fields at 8", 1, 1, fields8}, Case{"8 bpp without table", 1, 1, noTable},
                        Case{"257 colours", 1, 1, bigTable}, Case{"core with bit fields", 1, 1, coreFields},
                        Case{"core too wide", 65536, 1, core}, Case{"core top-down too high", 1, 32768, coreTopDown}}) {
    try {
      Bitmap b(c.w, c.h, c.f);
      FAIL() << c.what;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.message(), "Image bitmap incorrecte") << c.what;
    }
  }
  // The other side of the width limit: 65535 is accepted with a core header where 65536 is refused
  // above.
  EXPECT_NO_THROW(Bitmap(65535, 1, core));
}

// Raw pixel bytes and the colour word each must read as.
struct ReadCase {
  const char* what;
  PixelFormat format;
  std::vector<std::uint8_t> row;  // first stored row (the only one: height 1)
  // The number of colours also sets the picture's width, so it must count the pixels to check and
  // not the bytes in the row.
  std::vector<std::int32_t> colours;
};

class BitmapRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BitmapRead, GivesTheColourWord) {
  const ReadCase& c = GetParam();
  Bitmap b(static_cast<std::int32_t>(c.colours.size()), 1, c.format);
  // Must hold before the memcpy, which would otherwise run past the single row. A shorter row is
  // fine, as the rest of the stride stays zero.
  ASSERT_LE(c.row.size(), b.strideBytes());
  std::memcpy(b.data(), c.row.data(), c.row.size());
  for (std::size_t x = 0; x < c.colours.size(); ++x) {
    EXPECT_EQ(b.pixel(static_cast<std::int32_t>(x), 0), c.colours[x]) << "pixel " << x;
  }
}

const std::vector<std::uint32_t> kFour = {0x000000, 0xFF0000, 0x00FF00, 0x123456};

// Fields narrower than 8 bits are shifted up without filling the low bits, so a full 5-bit field
// reads 248, not 255. Bytes 0x21, 0x04 form 0x0421, a 1 in each 5-bit field, hence 8 for each
// colour. In the 4-4-4 case 0xF321 gives 3, 2 and 1 times 16, and the top nibble is ignored. Wider
// fields lose low bits: in 0x3FF00003 the blue value 3 shifts down to 0.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapRead, ::testing::Values(
    ReadCase{"1bpp, leftmost pixel in the top bit", paletteFormat(1, {0x000000, 0xFFFFFF}),
             {0b10100000}, {rgb(255, 255, 255), 0, rgb(255, 255, 255), 0}},
    ReadCase{"4bpp, leftmost pixel in the high nibble, index beyond table black",
             paletteFormat(4, kFour), {0x31, 0x29}, {rgb(0x12, 0x34, 0x56), rgb(255, 0, 0), rgb(0, 255, 0), 0}},
    ReadCase{"8bpp, index beyond table black", paletteFormat(8, kFour), {3, 1, 2, 200},
             {rgb(0x12, 0x34, 0x56), rgb(255, 0, 0), rgb(0, 255, 0), 0}},
    ReadCase{"16bpp plain is 5-5-5, top bit ignored", plainFormat(16),
             {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x7C, 0x1F, 0x00, 0x21, 0x04},
             {rgb(248, 248, 248), 0, rgb(248, 0, 0), rgb(0, 0, 248), rgb(8, 8, 8)}},
    ReadCase{"16bpp 5-6-5 fields keep their top bits", maskFormat(16, 0xF800, 0x07E0, 0x001F),
             {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x20, 0x08},
             {rgb(248, 0, 0), rgb(0, 252, 0), rgb(0, 0, 248), rgb(8, 4, 0)}},
    ReadCase{"16bpp 4-4-4 fields", maskFormat(16, 0x0F00, 0x00F0, 0x000F), {0x21, 0xF3}, {rgb(48, 32, 16)}},
    ReadCase{"24bpp is B, G, R", plainFormat(24), {0x10, 0x20, 0x30, 0xFF, 0x00, 0x01},
             {rgb(0x30, 0x20, 0x10), rgb(0x01, 0x00, 0xFF)}},
    ReadCase{"32bpp plain ignores the fourth byte", plainFormat(32), {0x10, 0x20, 0x30, 0xFF},
             {rgb(0x30, 0x20, 0x10)}},
    ReadCase{"32bpp 10-10-10 fields keep their top 8 bits", maskFormat(32, 0x3FF00000, 0x000FFC00, 0x000003FF),
             {0xFF, 0x03, 0x00, 0xC0, 0x03, 0x00, 0xF0, 0x3F},
             {rgb(0, 0, 255), rgb(255, 0, 0)}},
    ReadCase{"32bpp fields in unusual places", maskFormat(32, 0x000000FF, 0x0000FF00, 0xFF000000),
             {0x11, 0x22, 0x33, 0x44}, {rgb(0x11, 0x22, 0x44)}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

class BitmapFormats : public ::testing::TestWithParam<PixelFormat> {};

// Every word read from a picture writes back unchanged, pixel by pixel into a
// fresh picture of the same format, whatever the stored bits were.
TEST_P(BitmapFormats, WordsReadWriteBackExactly) {
  // An odd width leaves the last byte of a row partly used in the 1 and 4 bpp formats.
  Bitmap source(37, 5, GetParam());
  fillRandom(source, 1);
  Bitmap copy(37, 5, GetParam());
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 37; ++x) copy.setPixel(x, y, source.pixel(x, y));
  }
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 37; ++x) {
      // Compares colours, not bytes, because bytes may rightly differ: index 255 of the 256-entry
      // table has the colour of entry 1 and is written back as 1.
      ASSERT_EQ(copy.pixel(x, y), source.pixel(x, y)) << "(" << x << ", " << y << ")";
    }
  }
}

// The bulk calls against the single-pixel ones, on runs that start and end
// inside and outside the picture, with odd starts for the sub-byte formats.
TEST_P(BitmapFormats, BulkAccessMatchesSinglePixels) {
  const std::int32_t w = 23, h = 11;
  Bitmap b(w, h, GetParam());
  fillRandom(b, 2);
  // Here `at` is the fixed row or column, `start` the first position along it and `n` the length.
  // A run {5, -2, w + 4} covers x from -2 to 24 in a picture 23 wide, so it overshoots both ends.
  struct Run { std::int32_t at, start, n; };
  const std::vector<Run> rowRuns = {{0, 0, w}, {3, 1, 7}, {h - 1, 5, w}, {4, -3, 6}, {5, -2, w + 4},
                                    {-1, 0, 3}, {h, 0, 3}, {2, w, 2}, {6, 9, 0}};
  const std::vector<Run> columnRuns = {{0, 0, h}, {1, 3, 5}, {w - 1, 2, h}, {7, -4, 6}, {8, -1, h + 3},
                                       {-1, 0, 2}, {w, 0, 2}, {9, h, 1}, {10, 4, 0}};
  for (bool column : {false, true}) {
    for (const Run& r : column ? columnRuns : rowRuns) {
      // One slot more than the run, preset to 77, shows whether a read goes past its end.
      std::vector<std::int32_t> got(static_cast<std::size_t>(r.n) + 1, 77);
      if (column) b.readColumn(r.at, r.start, r.n, got.data());
      else b.readRow(r.at, r.start, r.n, got.data());
      for (std::int32_t i = 0; i < r.n; ++i) {
        // For positions outside the picture pixel() gives -1, so a bulk read has to fill those
        // slots with -1 and may not skip them.
        const std::int32_t want = column ? b.pixel(r.at, r.start + i) : b.pixel(r.start + i, r.at);
        ASSERT_EQ(got[i], want) << (column ? "column " : "row ") << r.at << " from " << r.start << " #" << i;
      }
      EXPECT_EQ(got[r.n], 77) << "wrote past the run";
    }
  }

  // Writes: random words (not all representable, with runs of one word and
  // the odd -1), bulk into one picture and pixel by pixel into another; the
  // stored bytes must agree.
  std::mt19937 rng(3);
  // Words read from a picture of this format, so the write test also gets colours that can be
  // stored exactly.
  std::vector<std::int32_t> fromPicture(static_cast<std::size_t>(w));
  b.readRow(0, 0, w, fromPicture.data());
  for (bool column : {false, true}) {
    for (const Run& r : column ? columnRuns : rowRuns) {
      Bitmap bulk(w, h, GetParam()), single(w, h, GetParam());
      // Both pictures start from identical bytes, so the comparison also catches a bulk write that
      // disturbs neighbouring pixels, padding or rows outside the run.
      fillRandom(bulk, 4);
      fillRandom(single, 4);
      std::vector<std::int32_t> words(static_cast<std::size_t>(std::max(r.n, 0)));
      for (std::size_t i = 0; i < words.size(); ++i) {
        switch (rng() % 5) {
          // Repeats the previous word to form runs of one colour; the first word has no
          // predecessor and becomes -1.
          case 0: words[i] = i > 0 ? words[i - 1] : -1; break;
          case 1: words[i] = -1; break;
          case 2: words[i] = fromPicture[rng() % fromPicture.size()]; break;
          default: words[i] = static_cast<std::int32_t>(rng() & 0xFFFFFF);
        }
      }
      if (column) bulk.writeColumn(r.at, r.start, r.n, words.data());
      else bulk.writeRow(r.at, r.start, r.n, words.data());
      for (std::int32_t i = 0; i < r.n; ++i) {
        if (column) single.setPixel(r.at, r.start + i, words[i]);
        else single.setPixel(r.start + i, r.at, words[i]);
      }
      // Equal bytes are a stricter demand than equal colours: both paths must choose the same
      // index among duplicated palette entries and leave the same unused bits.
      ASSERT_EQ(std::memcmp(bulk.data(), single.data(), bulk.dataBytes()), 0)
          << (column ? "column " : "row ") << r.at << " from " << r.start;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, BitmapFormats, ::testing::ValuesIn(allFormats()),
                         [](const auto& info) { return "Format" + std::to_string(info.index); });

TEST(BitmapWrite, PaletteStoresTheLowestIndexOfAColour) {
  // Entries 1 and 3 are both red; 2 and 4 both green.
  Bitmap b(3, 1, paletteFormat(8, {0x000000, 0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00}));
  // Index 3 is itself red, so a write that left pixel 0 alone would still read back correctly; the
  // byte check is what exposes it.
  std::memset(b.data(), 3, 3);
  b.setPixel(0, 0, rgb(255, 0, 0));
  b.setPixel(1, 0, rgb(0, 255, 0));
  b.setPixel(2, 0, 0);
  EXPECT_EQ(b.data()[0], 1);
  EXPECT_EQ(b.data()[1], 2);
  EXPECT_EQ(b.data()[2], 0);
}

TEST(BitmapWrite, PaletteIndicesStayWithinTheDepth) {
  // A 1-bit table carrying extra entries: only 0 and 1 can be stored.
  Bitmap b(2, 1, paletteFormat(1, {0x000000, 0x808080, 0xFFFFFF, 0x000064}));
  b.setPixel(0, 0, rgb(255, 255, 255));  // exact at 2, unreachable: nearest reachable is 1
  b.setPixel(1, 0, rgb(0, 0, 100));      // exact at 3, unreachable: nearest reachable is 0
  // The leftmost pixel is the top bit, so indices 1 and 0 give 0b10.
  EXPECT_EQ(b.data()[0], 0b10000000);
}

TEST(BitmapWrite, BlackBeyondAShortTableWritesBackAsBlack) {
  Bitmap b(2, 1, paletteFormat(4, {0x102030, 0xFFFFFF, 0x050505}));
  b.data()[0] = 0x1F;  // white, then index 15 beyond the table: black
  ASSERT_EQ(b.pixel(1, 0), 0);
  // Entry 2, 0x050505, is the closest colour inside the table, but an index past its end reads as
  // exact black and is preferred. Index 3 goes into the high nibble, turning 0x1F into 0x3F.
  b.setPixel(0, 0, b.pixel(1, 0));
  EXPECT_EQ(b.data()[0], 0x3F);  // the first index beyond the table
  EXPECT_EQ(b.pixel(0, 0), 0);
}

TEST(BitmapWrite, UnrepresentableWordsTakeTheNearestStorableColour) {
  Bitmap pal(2, 1, paletteFormat(8, {0x000000, 0x808080, 0xFFFFFF, 0x808080}));
  // The distance to 0x808080 is 8, 2 and 12 per channel. Entries 1 and 3 both hold that grey, and
  // 1 is stored.
  pal.setPixel(0, 0, rgb(120, 130, 140));  // nearest grey, lowest of the two
  pal.setPixel(1, 0, rgb(250, 250, 200));
  EXPECT_EQ(pal.data()[0], 1);
  EXPECT_EQ(pal.data()[1], 2);

  // Narrow fields keep the top bits of each byte.
  Bitmap rgb555(1, 1, plainFormat(16));
  // Fields are cut, not rounded: red 7 drops to 0 although 8 is nearer. Green becomes 31 and blue
  // 1, so the stored number is 31 << 5 | 1 = 0x03E1.
  rgb555.setPixel(0, 0, rgb(7, 0xFF, 0x0F));
  EXPECT_EQ(rgb555.pixel(0, 0), rgb(0, 248, 8));
  EXPECT_EQ(rgb555.data()[0] | rgb555.data()[1] << 8, 0x03E1);
}

TEST(BitmapWrite, ClearsBitsOutsideTheFieldsAndIgnoresTheHighByte) {
  Bitmap b32(1, 1, plainFormat(32));
  std::memset(b32.data(), 0xAB, 4);
  b32.setPixel(0, 0, rgb(1, 2, 3));
  // Stored as blue, green, red, and the fourth byte is cleared to 0 instead of keeping its earlier
  // 0xAB.
  EXPECT_EQ(std::vector<std::uint8_t>(b32.data(), b32.data() + 4), (std::vector<std::uint8_t>{3, 2, 1, 0}));

  Bitmap b16(1, 1, plainFormat(16));
  std::memset(b16.data(), 0xFF, 2);
  b16.setPixel(0, 0, -1);  // -1 is white with the high byte ignored
  // The three full 5-bit fields make 0x7FFF; the unused top bit, set beforehand, must come out
  // clear.
  EXPECT_EQ(b16.data()[1], 0x7F);
  EXPECT_EQ(b16.pixel(0, 0), rgb(248, 248, 248));

  Bitmap b24(1, 1, plainFormat(24));
  b24.setPixel(0, 0, static_cast<std::int32_t>(0x7F102030));
  EXPECT_EQ(b24.pixel(0, 0), 0x102030);
}

TEST(BitmapWrite, OutsideThePictureNothingChanges) {
  Bitmap b(3, 2, paletteFormat(4, testPalette(16)));
  fillRandom(b, 5);
  const std::vector<std::uint8_t> before(b.data(), b.data() + b.dataBytes());
  // At 4 bpp three pixels fill a byte and a half of a 4-byte row, so a write at x = 3 would land
  // in the spare nibble. Comparing the whole buffer catches that where reading pixels would not.
  for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, -1}, std::pair{0, 2}}) {
    b.setPixel(x, y, rgb(1, 2, 3));
    EXPECT_EQ(b.pixel(x, y), -1);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(b.data(), b.data() + b.dataBytes()), before);
}

TEST(PixelFormatPrinter, NamesTheFieldsThatDiffer) {
  // Masks are expected in hex without leading zeros, so 0x07E0 prints as 7e0.
  EXPECT_EQ(name(maskFormat(16, 0xF800, 0x07E0, 0x001F, true)), "info 16bpp bitfields(f800,7e0,1f) top-down");
  PixelFormat core = paletteFormat(8, testPalette(256));
  core.header = HeaderKind::Core;
  // Set explicitly because the printed text is expected to end with this count, separately from
  // the number of colours in the table.
  core.colorsUsed = 256;
  EXPECT_EQ(name(core), "core 8bpp 256 colours bottom-up used=256");
}

}  // namespace
}  // namespace destreak
