/*
 * Checks the BMP reader against files that makeBmp assembles in memory: which format and colours a
 * loaded picture holds, how run-length data is decoded, what a write and re-read preserves, how
 * short files load, and which exception and message a bad file produces. The cases live in tables
 * built by heldCases, rleCases and failureCases, and tests walk them under SCOPED_TRACE so that a
 * failure names its case. The held and run-length tables also feed the write-back test, and the
 * held one the on-disk test, so a case added there is exercised by several tests. The last group
 * writes the bytes to a temporary directory and compares reading by path, through an opened
 * BmpFile and by rows with reading from memory.
 */
#include "codecs/bmp_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/bmp_writer.h"
#include "platform/errors.h"
#include "tests/codecs/bmp_fixture.h"

namespace destreak {
namespace {

using test::BmpSpec;
using test::makeBmp;

// Red goes in the low byte and blue in the third, the reverse of the fixture's 0x00RRGGBB palette
// entries: red is 0xFF0000 in a palette but rgb(255, 0, 0) = 0x0000FF as a pixel.
constexpr std::int32_t rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

// Goes through pixel(x, y) with y = 0 as the top row, so the result doesn't depend on whether the
// bitmap stores its rows bottom-up or top-down. An empty bitmap gives an empty vector.
std::vector<std::int32_t> allPixels(const Bitmap& b) {
  std::vector<std::int32_t> out;
  for (std::int32_t y = 0; y < b.heightPx(); ++y)
    for (std::int32_t x = 0; x < b.widthPx(); ++x) out.push_back(b.pixel(x, y));
  return out;
}

// Fields not set here keep PixelFormat's defaults. The tests compare whole formats with ==, so a
// case that leaves a field alone also asserts that the reader left it at its default.
PixelFormat format(HeaderKind header, std::uint16_t bits, std::vector<std::uint32_t> palette = {}) {
  PixelFormat f;
  f.header = header;
  f.bitsPerPixel = bits;
  f.palette = std::move(palette);
  return f;
}
// The header kind is Info whatever size the file's header had: the cases with 52 to 124-byte
// headers expect the same format as the 40-byte one.
PixelFormat masked(std::uint16_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  PixelFormat f = format(HeaderKind::Info, bits);
  f.compression = Compression::BitFields;
  f.redMask = r;
  f.greenMask = g;
  f.blueMask = b;
  return f;
}

// ---------------------------------------------------------------------------
// The held form: every variant keeps the file's own format, and its pixels
// read as the colours the file stores. Each fixture is 2 x 2 (bottom row
// first in the file unless top-down) with the colours below at (x, y).

const std::vector<std::uint32_t> kFour = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// The two pixel lists run in different orders: spec.pixels holds bytes as the file stores them,
// bottom row first unless the height is negative, while pixels lists decoded colours from the top
// row down.
struct HeldCase {
  const char* name;
  BmpSpec spec;
  PixelFormat want;
  std::vector<std::int32_t> pixels;  // row by row from the top
};

// Returns a fresh table on each call. Every picture must be 2 x 2, because the test that walks the
// table checks for that size.
std::vector<HeldCase> heldCases() {
  std::vector<HeldCase> cases;
  // 8 bits, two rows of 2 indices padded to 4 bytes; bottom row 3 0, top 1 2.
  const std::vector<std::uint8_t> idx8 = {3, 0, 0, 0, 1, 2, 0, 0};
  // The top row's indices 1 2 give red and green, and the bottom row's 3 0 give blue and black.
  // Any case that stores these four indices over a table starting with kFour can share this list.
  const std::vector<std::int32_t> idx8Colours = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), 0};
  {
    BmpSpec s{.bitsPerPixel = 8, .colorsUsed = 4, .palette = kFour, .pixels = idx8};
    PixelFormat f = format(HeaderKind::Info, 8, kFour);
    f.colorsUsed = 4;
    cases.push_back({"info8", s, f, idx8Colours});
  }
  {
    BmpSpec s{.headerBytes = 12, .bitsPerPixel = 8, .palette = std::vector<std::uint32_t>(256), .pixels = idx8};
    // The entries after the first four stay 0. The full 256 are written because a core header has
    // no colour count to announce a shorter table.
    for (std::size_t i = 0; i < 4; ++i) s.palette[i] = kFour[i];
    cases.push_back({"core8", s, format(HeaderKind::Core, 8, s.palette), idx8Colours});
  }
  {
    // OS/2 core file with a partial table: the pixel offset gives its length.
    BmpSpec s{.headerBytes = 12, .bitsPerPixel = 8, .palette = kFour, .pixels = idx8};
    // makeBmp puts the pixels at 14 + 12 + 4 * 3 = 38, which leaves 12 bytes after the headers:
    // four entries of 3 bytes.
    cases.push_back({"core8PartialTable", s, format(HeaderKind::Core, 8, kFour), idx8Colours});
  }
  {
    // Count 0 means the full table for the bit depth.
    std::vector<std::uint32_t> full(16, 0x123456);
    for (std::size_t i = 0; i < 4; ++i) full[i] = kFour[i];
    // Two pixels share a byte, the left one in the high nibble: 0x30 is 3 then 0, and 0x12 is 1
    // then 2. The expected colorsUsed stays 0, since the format keeps the count as the file gives
    // it even though 16 entries are loaded.
    BmpSpec s{.bitsPerPixel = 4, .palette = full, .pixels = {0x30, 0, 0, 0, 0x12, 0, 0, 0}};
    cases.push_back({"info4FullTable", s, format(HeaderKind::Info, 4, full), idx8Colours});
  }
  {
    // The leftmost pixel is the highest bit. The bottom row's 0x40 is 01..., dark then white, and
    // the top row's 0x80 is 10..., white then dark.
    BmpSpec s{.bitsPerPixel = 1, .colorsUsed = 2, .palette = {0x102030, 0xFFFFFF}, .pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0}};
    PixelFormat f = format(HeaderKind::Info, 1, {0x102030, 0xFFFFFF});
    f.colorsUsed = 2;
    cases.push_back({"info1", s, f, {rgb(255, 255, 255), rgb(0x10, 0x20, 0x30), rgb(0x10, 0x20, 0x30), rgb(255, 255, 255)}});
  }
  {
    // A 300-entry count at 8 bits: only 256 entries can be named.
    std::vector<std::uint32_t> big(300, 0x0A0B0C);
    // makeBmp writes all 300 entries, so the pixels start at 14 + 40 + 1200 = 1254. The expected
    // palette is cut to 256 entries while colorsUsed keeps the file's 300.
    BmpSpec s{.bitsPerPixel = 8, .colorsUsed = 300, .palette = big, .pixels = idx8};
    PixelFormat f = format(HeaderKind::Info, 8, std::vector<std::uint32_t>(256, 0x0A0B0C));
    f.colorsUsed = 300;
    cases.push_back({"info8OversizeTable", s, f, std::vector<std::int32_t>(4, rgb(0x0A, 0x0B, 0x0C))});
  }
  {
    // 24 bits with a table that only describes the colours: kept as read.
    BmpSpec s{.bitsPerPixel = 24, .xPels = 2835, .yPels = 1417, .colorsUsed = 2, .colorsImportant = 1,
              .palette = {0x111111, 0x222222},
              .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}};
    // Colours are stored blue first, so bytes 1 2 3 read as rgb(3, 2, 1). A row has 6 colour bytes
    // and 2 of padding, which puts the top row's first pixel at byte 8: 7 8 9.
    PixelFormat f = format(HeaderKind::Info, 24, {0x111111, 0x222222});
    f.xPelsPerMeter = 2835;
    f.yPelsPerMeter = 1417;
    f.colorsUsed = 2;
    f.colorsImportant = 1;
    cases.push_back({"info24WithTableAndResolution", s, f, {rgb(9, 8, 7), rgb(12, 11, 10), rgb(3, 2, 1), rgb(6, 5, 4)}});
  }
  {
    BmpSpec s{.height = -2, .bitsPerPixel = 24, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}};
    // The bytes are those of the previous case, but the negative height makes the first stored row
    // the top one. The bitmap must still report a height of 2, with the direction kept in topDown.
    PixelFormat f = format(HeaderKind::Info, 24);
    f.topDown = true;
    cases.push_back({"info24TopDown", s, f, {rgb(3, 2, 1), rgb(6, 5, 4), rgb(9, 8, 7), rgb(12, 11, 10)}});
  }
  {
    // 5-5-5 without masks; the top bit is unused.
    BmpSpec s{.bitsPerPixel = 16, .pixels = {0x1F, 0x80, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F}};
    // Pixels are little-endian words: 0x801F is blue with the unused top bit set, 0x03E0 green,
    // 0x7C00 red and 0x7FFF white. A 5-bit value is shifted up by 3 without filling the low bits,
    // so full intensity is 31 * 8 = 248, not 255.
    cases.push_back({"info16Default", s, format(HeaderKind::Info, 16), {rgb(248, 0, 0), rgb(248, 248, 248), rgb(0, 0, 248), rgb(0, 248, 0)}});
  }
  {
    BmpSpec s{.bitsPerPixel = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
              .pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x01, 0x08}};
    // Green has 6 bits here, so its maximum is 63 * 4 = 252 against 248 for red and blue. The last
    // word, 0x0801, has the lowest red and lowest blue bit set and reads as rgb(8, 0, 8).
    cases.push_back({"info16BitFields565", s, masked(16, 0xF800, 0x07E0, 0x001F),
                     {rgb(0, 0, 248), rgb(8, 0, 8), rgb(248, 0, 0), rgb(0, 252, 0)}});
  }
  {
    BmpSpec s{.bitsPerPixel = 32, .pixels = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99}};
    // The bytes of value 99 must affect neither the colours nor the format.
    cases.push_back({"info32FourthByteIgnored", s, format(HeaderKind::Info, 32), {rgb(9, 8, 7), rgb(12, 11, 10), rgb(3, 2, 1), rgb(6, 5, 4)}});
  }
  // Each group of four bytes is one little-endian word. The last, 80 40 20 10, is 0x10204080,
  // which the masks below split into red 0x40, green 0x20 and blue 0x10; its low byte 0x80 lies
  // under no mask and is dropped.
  const std::vector<std::uint8_t> px32 = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0x80, 0x40, 0x20, 0x10};
  const std::vector<std::int32_t> px32Colours = {rgb(0, 0, 255), rgb(0x40, 0x20, 0x10), rgb(0, 255, 0), rgb(255, 0, 0)};
  // Masks 0x0000FF00 red, 0x00FF0000 green, 0xFF000000 blue (an unusual order).
  for (std::uint32_t headerBytes : {40u, 52u, 56u, 108u, 124u}) {
    // The fixture writes the masks after a 40-byte header and inside a larger one. Both places
    // hold the same file offset, 14 + 40, and must lead to the same held format.
    BmpSpec s{.headerBytes = headerBytes, .bitsPerPixel = 32, .compression = 3,
              .masks = {0x0000FF00, 0x00FF0000, 0xFF000000}, .pixels = px32};
    static const char* names[] = {"info32BitFields", "v2Header52", "v3Header56", "v4Header108", "v5Header124"};
    const int i = headerBytes == 40 ? 0 : headerBytes == 52 ? 1 : headerBytes == 56 ? 2 : headerBytes == 108 ? 3 : 4;
    cases.push_back({names[i], s, masked(32, 0x0000FF00, 0x00FF0000, 0xFF000000), px32Colours});
  }
  {
    // Masks in a larger header mean nothing without bit-field compression.
    BmpSpec s{.headerBytes = 124, .bitsPerPixel = 32, .masks = {1, 2, 3}, .pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}};
    // The stray masks must not show up in the format either: a plain Info format with default
    // masks is expected, and the pixels read as ordinary blue, green, red, unused bytes.
    cases.push_back({"v5HeaderNoBitFields", s, format(HeaderKind::Info, 32), {rgb(9, 8, 7), rgb(12, 11, 10), rgb(3, 2, 1), rgb(6, 5, 4)}});
  }
  for (std::uint32_t headerBytes : {16u, 64u}) {
    // A 16-byte header ends after the bit depth, so makeBmp's resize drops the compression and
    // colour count; at 64 bytes those fields are present and 0. Both files therefore carry a full
    // table of 256 entries, 4 bytes each, unlike the 3-byte entries after a 12-byte header.
    BmpSpec s{.headerBytes = headerBytes, .bitsPerPixel = 8, .palette = std::vector<std::uint32_t>(256), .pixels = idx8};
    for (std::size_t i = 0; i < 4; ++i) s.palette[i] = kFour[i];
    cases.push_back({headerBytes == 16 ? "os2Header16" : "os2Header64", s, format(HeaderKind::Info, 8, s.palette), idx8Colours});
  }
  {
    // Unused bytes between the table and the pixels.
    BmpSpec s{.bitsPerPixel = 8, .colorsUsed = 4, .palette = kFour, .pixels = idx8, .pixelOffset = 14 + 40 + 16 + 7};
    // With a count of 4 in the header the table ends there: the 7 bytes of the gap must not become
    // a fifth entry.
    PixelFormat f = format(HeaderKind::Info, 8, kFour);
    f.colorsUsed = 4;
    cases.push_back({"gapBeforePixels", s, f, idx8Colours});
  }
  return cases;
}

TEST(BmpReader, KeepsTheFilesOwnFormatAndColours) {
  for (const HeldCase& c : heldCases()) {
    SCOPED_TRACE(c.name);
    const Bitmap b = readBmp(makeBmp(c.spec));
    EXPECT_EQ(b.widthPx(), 2);
    EXPECT_EQ(b.heightPx(), 2);
    // Both formats are printed because a comparison of whole structures doesn't say which field
    // differs.
    EXPECT_EQ(b.format(), c.want) << "have " << b.format() << "\nwant " << c.want;
    EXPECT_EQ(allPixels(b), c.pixels);
  }
}

TEST(BmpReader, HoldsThePixelBytesAsTheFileStoresThem) {
  // Padding bytes and the unused fourth byte survive, so writing back is a copy.
  BmpSpec s{.width = 3, .height = 2, .bitsPerPixel = 24,
            .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xBB, 0xCC, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xDD, 0xEE, 0xFF}};
  const Bitmap b = readBmp(makeBmp(s));
  // Two rows of 9 colour bytes and 3 padding bytes make 24. The comparison below is in file order,
  // so it also fails if the rows are turned over while loading.
  ASSERT_EQ(b.dataBytes(), s.pixels.size());
  EXPECT_EQ(std::vector<std::uint8_t>(b.data(), b.data() + b.dataBytes()), s.pixels);
}

// ---------------------------------------------------------------------------
// Run-length files: decoded into 32 bits, no table, skipped pixels black.

struct RleCase {
  const char* name;
  std::uint16_t bits;
  // Pairs of bytes. A count above 0 repeats the value after it; after a 0 comes 0 for end of line,
  // 1 for end of picture, 2 for a move right and up by the next two bytes, or a number from 3 up
  // of literal indices padded to an even byte count.
  std::vector<std::uint8_t> runs;
  std::vector<std::int32_t> pixels;  // 4 x 3, row by row from the top
};

// One-letter colours let each expected picture be read as rows of four.
constexpr std::int32_t R = rgb(255, 0, 0), G = rgb(0, 255, 0), B = rgb(0, 0, 255), K = 0;

// Take the delta case: 1 1 draws red at the bottom left and leaves x at 1, then 0 2 2 1 moves 2
// right and 1 up to x = 3 in the middle row, where 1 2 draws green. Everything passed over stays
// black.
std::vector<RleCase> rleCases() {
  // Palette: 0 black, 1 red, 2 green, 3 blue. Runs describe the bottom row first.
  return {
      {"rle8EncodedRunsAndEndOfLine", 8,
       {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 1, 3, 0, 1},
       {B, K, K, K, G, G, B, B, R, R, R, R}},
      {"rle8AbsoluteRunPaddedToWord", 8,
       {0, 3, 1, 2, 3, 0, 1, 1, 0, 0, 0, 1},
       {K, K, K, K, K, K, K, K, R, G, B, R}},
      {"rle8DeltaSkipsPixelsLeavingThemBlack", 8,
       {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
       {K, K, K, K, K, K, K, G, R, K, K, K}},
      {"rle8EarlyEndOfPictureLeavesTheRestBlack", 8,
       {2, 3, 0, 1, 4, 1},
       {K, K, K, K, K, K, K, K, B, B, K, K}},
      {"rle8RunsOverARowAreClippedNotWrapped", 8,
       {9, 1, 0, 0, 1, 2},
       {K, K, K, K, G, K, K, K, R, R, R, R}},
      {"rle8IndexBeyondTheTableIsBlack", 8,
       {2, 200, 2, 1, 0, 1},
       {K, K, K, K, K, K, K, K, K, K, R, R}},
      {"rle8DataEndingWithoutEndOfPicture", 8,
       {1, 2, 0},
       {K, K, K, K, K, K, K, K, G, K, K, K}},
      {"rle8DeltaPastTheTopEnds", 8,
       {0, 2, 0, 9, 1, 1},
       {K, K, K, K, K, K, K, K, K, K, K, K}},
      {"rle4EncodedRunAlternatesNibbles", 4,
       {4, 0x12, 0, 0, 3, 0x30, 0, 1},
       {K, K, K, K, B, K, B, K, R, G, R, G}},
      {"rle4AbsoluteOddCountPaddedToWord", 4,
       {0, 3, 0x31, 0x20, 1, 0x20, 0, 1},
       {K, K, K, K, K, K, K, K, B, R, G, G}},
  };
}

TEST(BmpReader, DecodesRunLengthDataIntoThirtyTwoBits) {
  for (const RleCase& c : rleCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> table = kFour;
    // The 4-bit cases get a full table of 16, with grey filling the entries no case uses, so a
    // wrongly decoded index shows. The 8-bit table stays at 4 entries, which is what puts index
    // 200 beyond its end.
    table.resize(c.bits == 4 ? 16 : 4, 0x777777);
    BmpSpec s{.width = 4, .height = 3, .bitsPerPixel = c.bits, .compression = c.bits == 8 ? 1u : 2u,
              .xPels = 100, .yPels = 200, .colorsUsed = static_cast<std::uint32_t>(table.size()), .palette = table,
              .pixels = c.runs};
    const Bitmap b = readBmp(makeBmp(s));
    // Palette, colour count and compression are expected at their defaults, as decoded pixels no
    // longer need them; only the resolution is carried over from the file.
    PixelFormat want = format(HeaderKind::Info, 32);
    want.xPelsPerMeter = 100;
    want.yPelsPerMeter = 200;
    EXPECT_EQ(b.format(), want) << "have " << b.format();
    EXPECT_EQ(allPixels(b), c.pixels);
  }
}

// ---------------------------------------------------------------------------
// Writing back: the held form survives a write and a re-read, and a file
// already in the writer's canonical layout comes back byte for byte.

TEST(BmpReader, WriteAndReadBackKeepsTheHeldForm) {
  // Run-length files are already held as 32-bit pixels after the first read, so for them this
  // compares two uncompressed forms, not the runs.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const HeldCase& c : heldCases()) files.emplace_back(c.name, makeBmp(c.spec));
  for (const RleCase& c : rleCases()) {
    files.emplace_back(c.name, makeBmp(BmpSpec{.width = 4, .height = 3, .bitsPerPixel = c.bits,
                                               .compression = c.bits == 8 ? 1u : 2u, .palette = kFour, .pixels = c.runs}));
  }
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Bitmap first = readBmp(file);
    std::vector<std::uint8_t> written;
    writeBmp(first, written);
    const Bitmap second = readBmp(written);
    // What the second read should give isn't always the first format unchanged. The 300-count case
    // holds 256 entries, so its count returns as 256, and the full 4-bit table with a count of 0
    // returns as 16.
    PixelFormat want = first.format();
    // The written used-colour count is the table's size (a core header has none).
    if (!want.palette.empty() && want.header == HeaderKind::Info) want.colorsUsed = static_cast<std::uint32_t>(want.palette.size());
    EXPECT_EQ(second.format(), want) << "have " << second.format() << "\nwant " << want;
    EXPECT_EQ(allPixels(second), allPixels(first));
  }
}

TEST(BmpReader, CanonicalFilesRoundTripByteForByte) {
  std::vector<std::uint32_t> grey(256);
  // Multiplying by 0x010101 copies the value into all three colour bytes: 128 becomes 0x808080.
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = i * 0x010101;
  // To come back unchanged, an Info file with a table must state the table's exact length in
  // colorsUsed, because the writer stores that length. A spec added here with a count of 0 and a
  // palette would fail.
  const BmpSpec specs[] = {
      {.headerBytes = 12, .width = 5, .height = 3, .bitsPerPixel = 8, .palette = grey},
      {.headerBytes = 12, .width = 5, .height = 3, .bitsPerPixel = 24},
      {.width = 9, .height = 2, .bitsPerPixel = 1, .colorsUsed = 2, .palette = {0, 0xFFFFFF}},
      {.width = 5, .height = 3, .bitsPerPixel = 4, .colorsUsed = 3, .palette = {1, 2, 3}},
      {.width = 5, .height = -3, .bitsPerPixel = 8, .colorsUsed = 256, .palette = grey},
      {.width = 5, .height = 3, .bitsPerPixel = 16},
      {.width = 5, .height = 3, .bitsPerPixel = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
      {.width = 5, .height = 3, .bitsPerPixel = 24, .xPels = 3780, .yPels = 3780, .colorsUsed = 2,
       .colorsImportant = 1, .palette = {5, 6}},
      {.width = 5, .height = -3, .bitsPerPixel = 32},
      {.width = 5, .height = 3, .bitsPerPixel = 32, .compression = 3, .masks = {0xFF000000, 0xFF0000, 0xFF00}},
  };
  for (BmpSpec s : specs) {
    // Rows are rounded up to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes, times 3 rows = 48. Taking abs of the height matters for the top-down specs, since a
    // negative value would turn into a huge unsigned one.
    const std::uint64_t bytes = ((std::uint64_t(s.width) * s.bitsPerPixel + 31) / 32 * 4) * std::abs(s.height);
    s.imageSize = static_cast<std::uint32_t>(bytes);
    // The pattern runs through padding bytes and unused bits as well, so the byte comparison also
    // catches a reader or writer that clears them.
    for (std::uint64_t i = 0; i < bytes; ++i) s.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    const std::vector<std::uint8_t> file = makeBmp(s);
    std::vector<std::uint8_t> written;
    writeBmp(readBmp(file), written);
    EXPECT_EQ(written, file) << readBmp(file).format();
  }
}

// ---------------------------------------------------------------------------
// Short files.

TEST(BmpReader, ZeroByteFileIsTheEmptyBitmap) {
  const Bitmap b = readBmp({});
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.widthPx(), 0);
  EXPECT_EQ(b.heightPx(), 0);
}

TEST(BmpReader, FileCutShortInItsPixelsLoadsAtFullSizeWithZeros) {
  BmpSpec s{.width = 2, .height = 3, .bitsPerPixel = 24,
            .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0, 13, 14, 15, 16, 17, 18, 0, 0}};
  std::vector<std::uint8_t> file = makeBmp(s);
  // The file shrinks from 54 + 24 = 78 bytes to 63, leaving 9 pixel bytes. The ninth, 7, is the
  // blue of the middle row's first pixel, which is why that pixel is expected as rgb(0, 0, 7).
  file.resize(file.size() - 16 + 1);  // keeps the bottom row and one byte more
  const Bitmap b = readBmp(file);
  ASSERT_EQ(b.heightPx(), 3);
  EXPECT_EQ(allPixels(b), (std::vector<std::int32_t>{0, 0, rgb(0, 0, 7), 0, rgb(3, 2, 1), rgb(6, 5, 4)}))
      << "the pixels missing from the file read as 0";

  // A file that stops right where its pixels begin, or whose offset lies past
  // its end, loads too.
  file = makeBmp(s);
  // 54 is 14 + 40, the two headers, as this file has no colour table.
  file.resize(54);
  EXPECT_EQ(readBmp(file).heightPx(), 3);
  // makeBmp fills the file with zeros up to the offset, so with the pixels cleared it is 5000
  // bytes long and has none left for the picture.
  s.pixelOffset = 5000;
  s.pixels.clear();
  EXPECT_EQ(allPixels(readBmp(makeBmp(s))), std::vector<std::int32_t>(6, 0));
}

// ---------------------------------------------------------------------------
// Every failure and its message.

struct FailureCase {
  const char* name;
  // Holds finished bytes rather than a BmpSpec, because several cases are cut in places a spec
  // can't express.
  std::vector<std::uint8_t> file;
  // Selects both the expected message and the expected exception class.
  Msg want;
};

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t n) {
  file.resize(n);
  return file;
}

std::vector<FailureCase> failureCases() {
  // A valid file from which the cases below differ by as little as possible, so that the changed
  // field is the reason for the refusal. Keep it loadable, or those cases could pass for another
  // reason.
  const BmpSpec ok8{.bitsPerPixel = 8, .colorsUsed = 4, .palette = kFour, .pixels = {0, 1, 0, 0, 2, 3, 0, 0}};
  const BmpSpec ok16bf{.bitsPerPixel = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = std::vector<std::uint8_t>(8)};
  const std::vector<std::uint8_t> file8 = makeBmp(ok8);
  // Takes the spec by value, so a change made for one case doesn't reach the next.
  auto with = [](BmpSpec s, auto change) { change(s); return makeBmp(s); };
  // The cuts stop one byte before a part is complete: 39 of 40 header bytes, 15 of 16 table bytes,
  // 11 of 12 mask bytes, 5 of 6 core table bytes. The header size field is cut in half, at byte 16
  // of 18.
  std::vector<FailureCase> cases = {
      {"oneByte", {'B'}, Msg::ReadError},
      {"fileHeaderOnlyLessOne", cut(file8, 13), Msg::ReadError},
      {"headerSizeCut", cut(file8, 16), Msg::ReadError},
      {"infoHeaderCut", cut(file8, 14 + 39), Msg::ReadError},
      {"colourTableCut", cut(file8, 14 + 40 + 15), Msg::ReadError},
      {"masksCut", cut(makeBmp(ok16bf), 14 + 40 + 11), Msg::ReadError},
      {"coreTableCut", cut(with(BmpSpec{.headerBytes = 12, .bitsPerPixel = 1, .palette = {0, 0xFFFFFF}}, [](BmpSpec&) {}), 14 + 12 + 5), Msg::ReadError},
      {"noSignature", with(ok8, [](BmpSpec& s) { s.signature = "MB"; }), Msg::InvalidBitmap},
      {"noSignatureShort", {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, Msg::InvalidBitmap},
      {"planes0", with(ok8, [](BmpSpec& s) { s.planes = 0; }), Msg::InvalidBitmap},
      {"planes2", with(ok8, [](BmpSpec& s) { s.planes = 2; }), Msg::InvalidBitmap},
      {"headerSize66", with(ok8, [](BmpSpec& s) { s.headerBytes = 66; }), Msg::InvalidBitmap},
      {"headerSize0", with(ok8, [](BmpSpec& s) { s.headerBytes = 0; }), Msg::InvalidBitmap},
      {"bits0", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 0; }), Msg::InvalidBitmap},
      {"bits2", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 2; }), Msg::InvalidBitmap},
      {"bits64", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 64; }), Msg::InvalidBitmap},
      {"bits30000", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 30000; }), Msg::InvalidBitmap},
      {"jpegCompression", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 24; s.compression = 4; }), Msg::InvalidBitmap},
      {"pngCompression", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 24; s.compression = 5; }), Msg::InvalidBitmap},
      {"alphaBitFields", with(ok16bf, [](BmpSpec& s) { s.compression = 6; }), Msg::InvalidBitmap},
      {"bitFieldsAt8Bits", with(ok8, [](BmpSpec& s) { s.compression = 3; }), Msg::InvalidBitmap},
      {"bitFieldsAt24Bits", with(ok16bf, [](BmpSpec& s) { s.bitsPerPixel = 24; }), Msg::InvalidBitmap},
      {"rle8At4Bits", with(ok8, [](BmpSpec& s) { s.bitsPerPixel = 4; s.compression = 1; }), Msg::InvalidBitmap},
      {"rle4At8Bits", with(ok8, [](BmpSpec& s) { s.compression = 2; }), Msg::InvalidBitmap},
      {"os2HuffmanOrRle24", with(ok8, [](BmpSpec& s) { s.headerBytes = 64; s.bitsPerPixel = 24; s.compression = 4; }), Msg::InvalidBitmap},
      {"os2CompressionThreeIsNotBitFields", with(ok16bf, [](BmpSpec& s) { s.headerBytes = 64; }), Msg::InvalidBitmap},
      {"rleTopDown", with(ok8, [](BmpSpec& s) { s.compression = 1; s.height = -2; }), Msg::InvalidBitmap},
      {"width0", with(ok8, [](BmpSpec& s) { s.width = 0; }), Msg::InvalidBitmap},
      {"widthNegative", with(ok8, [](BmpSpec& s) { s.width = -2; }), Msg::InvalidBitmap},
      {"height0", with(ok8, [](BmpSpec& s) { s.height = 0; }), Msg::InvalidBitmap},
      {"heightMostNegative", with(ok8, [](BmpSpec& s) { s.height = INT32_MIN; }), Msg::InvalidBitmap},
      {"coreWidth0", with(ok8, [](BmpSpec& s) { s.headerBytes = 12; s.width = 0; }), Msg::InvalidBitmap},
      {"widthAboveLimit", with(ok8, [](BmpSpec& s) { s.width = kBmpMaxDimensionPx + 1; s.height = 1; }), Msg::InvalidBitmap},
      {"heightAboveLimit", with(ok8, [](BmpSpec& s) { s.width = 1; s.height = -(kBmpMaxDimensionPx + 1); }), Msg::InvalidBitmap},
      {"masksOverlap", with(ok16bf, [](BmpSpec& s) { s.masks = {0xF800, 0x0FE0, 0x001F}; }), Msg::InvalidBitmap},
      {"maskWithAHole", with(ok16bf, [](BmpSpec& s) { s.masks = {0xF800, 0x07E0, 0x0015}; }), Msg::InvalidBitmap},
      {"maskOutsideSixteenBits", with(ok16bf, [](BmpSpec& s) { s.masks = {0x1F0000, 0x07E0, 0x001F}; }), Msg::InvalidBitmap},
      {"pixelOffsetInsideHeaders", with(ok8, [](BmpSpec& s) { s.pixelOffset = 30; }), Msg::InvalidBitmap},
      {"pixelOffsetZero", with(ok8, [](BmpSpec& s) { s.pixelOffset = 0; }), Msg::InvalidBitmap},
      {"pixelOffsetLeavesNoTable", with(ok8, [](BmpSpec& s) { s.pixelOffset = 54; }), Msg::InvalidBitmap},
      {"embeddedProfile", with(ok8, [](BmpSpec& s) { s.headerBytes = 124; s.colourSpace = 0x4D424544; }), Msg::InvalidBitmap},
      {"linkedProfile", with(ok8, [](BmpSpec& s) { s.headerBytes = 124; s.colourSpace = 0x4C494E4B; }), Msg::InvalidBitmap},
      {"pixelMemoryAboveLimit", with(ok8, [](BmpSpec& s) { s.width = 60000; s.height = 60000; s.bitsPerPixel = 24; }), Msg::Win32Error},
      {"rlePixelMemoryAboveLimit", with(ok8, [](BmpSpec& s) { s.width = 20000; s.height = 20000; s.compression = 1; }), Msg::Win32Error},
  };
  return cases;
}

// The Win32Error text is taken from the exception that throwOutOfPictureMemory raises, while the
// other kinds are formatted from the Msg alone.
std::string messageOf(Msg kind) {
  if (kind != Msg::Win32Error) return formatMessage(kind);
  try {
    throwOutOfPictureMemory();
  } catch (const Exception& e) {
    return e.message();
  }
}

TEST(BmpReader, RejectsBadFilesWithTheirMessage) {
  for (const FailureCase& c : failureCases()) {
    SCOPED_TRACE(c.name);
    try {
      readBmp(c.file);
      ADD_FAILURE() << "loaded without an error";
    } catch (const Exception& e) {
      // Text and class are checked separately, as either could be right without the other.
      // Catching by reference to the base keeps the real type available to the dynamic_casts
      // below.
      EXPECT_EQ(e.message(), messageOf(c.want));
      switch (c.want) {
        case Msg::ReadError: EXPECT_NE(dynamic_cast<const EReadError*>(&e), nullptr) << e.className(); break;
        case Msg::InvalidBitmap: EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr) << e.className(); break;
        default: EXPECT_NE(dynamic_cast<const EWin32Error*>(&e), nullptr) << e.className(); break;
      }
    }
  }
}

TEST(BmpReader, EveryLengthFromOneToThirteenBytesIsAReadError) {
  const std::vector<std::uint8_t> file = makeBmp(BmpSpec{});
  // The file header takes 14 bytes, so 13 is the longest prefix that can't hold it. The signature
  // is intact from 2 bytes on, which leaves the length as the cause.
  for (std::size_t n = 1; n <= 13; ++n) {
    EXPECT_THROW(readBmp(std::span(file.data(), n)), EReadError) << n << " bytes";
  }
}

TEST(BmpReader, LimitsAreTheCallersToTighten) {
  // The same 100 x 100 file fits the default limits and not tighter ones.
  const std::vector<std::uint8_t> file = makeBmp(BmpSpec{.width = 100, .height = 100, .bitsPerPixel = 24});
  EXPECT_EQ(readBmp(file).widthPx(), 100);
  EXPECT_THROW(readBmp(file, BmpLimits{.maxDimensionPx = 99}), EInvalidGraphic);
  // 100 pixels at 24 bits are 300 bytes, already a multiple of 4, so the picture takes exactly
  // 30000. A limit of 29999 refuses it and 30000 accepts it: the limit itself is still allowed.
  // Too many bytes and too large a side raise different exception types.
  EXPECT_THROW(readBmp(file, BmpLimits{.maxPixelBytes = 100 * 300 - 1}), EWin32Error);
  EXPECT_EQ(readBmp(file, BmpLimits{.maxPixelBytes = 100 * 300}).heightPx(), 100);
}

// ---------------------------------------------------------------------------
// Files on disk.

class BmpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir_ = std::filesystem::temp_directory_path() / ("bmp_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path. Writing to a name again replaces the old content, which lets one
    // test reuse a.bmp for every case.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(BmpFileTest, ReadsAFileAsItReadsTheSameBytes) {
  for (const HeldCase& c : heldCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = makeBmp(c.spec);
    const Bitmap fromFile = readBmpFile(write("a.bmp", bytes));
    const Bitmap fromMemory = readBmp(bytes);
    EXPECT_EQ(fromFile.format(), fromMemory.format());
    EXPECT_EQ(allPixels(fromFile), allPixels(fromMemory));
  }
  EXPECT_TRUE(readBmpFile(write("empty.bmp", {})).empty());
  EXPECT_THROW(readBmpFile(write("short.bmp", {'B', 'M', 1})), EReadError);
}

// Opened once: the size is known from the headers whatever the picture
// would take, so a caller's own limit refuses it first; the pixel-memory
// limit then refuses it as readBmpFile does, for the whole read, raw and
// RLE, and for the row reader of an RLE file, which decodes it whole. The
// row reader of a raw file holds a few rows at a time and takes it.
TEST_F(BmpFileTest, OpeningGivesTheSizeBeforeThePixelLimitRefusesIt) {
  const BmpSpec raw{.width = 100, .height = 100, .bitsPerPixel = 24};
  const BmpSpec rle{.width = 100, .height = 100, .bitsPerPixel = 8, .compression = 1, .palette = {0, 0xFFFFFF},
                    .pixels = {0, 1}};
  for (const BmpSpec& spec : {raw, rle}) {
    SCOPED_TRACE(spec.compression);
    const std::string path = write("big.bmp", makeBmp(spec));
    // 10000 bytes is exactly what the run-length picture would take as 8-bit indices, so its
    // refusal shows that the limit counts the decoded 32-bit size, 40000. The raw picture needs
    // 30000.
    const BmpLimits tight{.maxPixelBytes = 100 * 100};
    BmpFile file(path, tight);
    EXPECT_EQ(file.widthPx(), 100);
    EXPECT_EQ(file.heightPx(), 100);
    // The refusal comes only here: the constructor and the size queries above must succeed under
    // the same limit. The file object is given up to the call and isn't used again.
    EXPECT_THROW(std::move(file).readBitmap(), EWin32Error);
    if (spec.compression == 0) {
      const BmpFileReader rows(BmpFile(path, tight));
      // This buffer belongs to the caller and holds 300 * 100 = 30000 bytes, three times the
      // limit, which doesn't apply to it.
      std::vector<std::uint8_t> streamed(rows.rowFormat().strideBytes() * 100);
      rows.readRows(0, 100, streamed.data());
      // Opened again with the default limits, since the tight ones would refuse the whole read.
      const Bitmap whole = BmpFile(path).readBitmap();
      EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole.data()));
    } else {
      EXPECT_THROW(BmpFileReader(BmpFile(path, tight)), EWin32Error);
    }
    EXPECT_THROW(readBmpFile(path, tight), EWin32Error);
    EXPECT_EQ(allPixels(BmpFile(path).readBitmap()), allPixels(readBmp(makeBmp(spec))));
  }
}

TEST_F(BmpFileTest, FileThatCannotBeOpenedNamesItsFullPath) {
  // The directory is a case of its own: it exists, and POSIX lets a plain read-only open of one
  // succeed, so finding the path isn't enough to accept it.
  for (const std::string& path : {(dir_ / "missing.bmp").string(), dir_.string()}) {
    try {
      readBmpFile(path);
      ADD_FAILURE() << path << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.message(), "Impossible d'ouvrir le fichier " + path);
    }
  }
}

}  // namespace
}  // namespace destreak
