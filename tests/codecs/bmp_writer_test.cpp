/*
 * Checks, byte by byte, what writeBmp puts in its output vector. make builds a pixel format, which
 * withFields and withCounts may alter, and each LayoutCase pairs one with the header values
 * expected in the file. The parameterised test fills a bitmap with patterned, writes it and walks
 * the result from the file header through masks and colour table to the pixel rows. It then holds
 * bmpPrologue to the same leading bytes. Two further tests cover bitmaps without pixels and the
 * widest core header.
 */
#include "codecs/bmp_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace destreak {
namespace {

// Little-endian, so bytes 34 12 read as 0x1234. at() throws past the end, which fails a test on a
// short file instead of reading stray memory.
std::uint32_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// A bitmap of `format` whose pixel bytes (padding included) are all
// distinct-ish, so a misplaced or reordered row shows.
Bitmap patterned(std::int32_t w, std::int32_t h, const PixelFormat& format) {
  Bitmap b(w, h, format);
  // 7 shares no factor with 256, so the values 1, 8, 15 and so on repeat only after 256 bytes; the
  // largest case below has 24.
  for (std::size_t i = 0; i < b.dataBytes(); ++i) b.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

struct LayoutCase {
  const char* what;
  std::int32_t w, h;
  PixelFormat format;
  // What the file must say.
  std::uint32_t headerBytes, compression, stride, colorsUsed;
  std::int32_t fileHeight;
  bool masks;
};

PixelFormat make(HeaderKind header, std::uint16_t bits, std::vector<std::uint32_t> palette = {},
                 bool topDown = false) {
  PixelFormat f;
  f.header = header;
  f.bitsPerPixel = bits;
  f.palette = std::move(palette);
  f.topDown = topDown;
  return f;
}

PixelFormat withFields(PixelFormat f, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  f.compression = Compression::BitFields;
  f.redMask = r;
  f.greenMask = g;
  f.blueMask = b;
  return f;
}

PixelFormat withCounts(PixelFormat f, std::uint32_t used, std::uint32_t important) {
  f.colorsUsed = used;
  f.colorsImportant = important;
  f.xPelsPerMeter = 2835;
  f.yPelsPerMeter = -7;
  return f;
}

// Entries are 0xRRGGBB and reach the file blue first: 0x112233 becomes 33 22 11, then a zero byte
// unless the header is Core.
const std::vector<std::uint32_t> kTable3 = {0x112233, 0x445566, 0xFFFFFF};

class BmpWriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BmpWriterLayout, WritesEveryFieldInPlace) {
  const LayoutCase& c = GetParam();
  const Bitmap b = patterned(c.w, c.h, c.format);
  std::vector<std::uint8_t> file;
  writeBmp(b, file);
  const PixelFormat& f = c.format;
  const bool core = f.header == HeaderKind::Core;
  const std::size_t entryBytes = core ? 3 : 4;
  // Where the pixels start. With masks and three 4-byte entries this is 14 + 40 + 12 + 12 = 78;
  // for the core header with three 3-byte entries, 14 + 12 + 9 = 35.
  const std::size_t offset = 14 + c.headerBytes + (c.masks ? 12 : 0) + f.palette.size() * entryBytes;
  const std::size_t dataBytes = c.stride * static_cast<std::size_t>(c.h);

  // Fatal on failure, because the unchecked file[at] reads and the memcmp below rely on this size.
  ASSERT_EQ(file.size(), offset + dataBytes);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32(file, 2), file.size());
  EXPECT_EQ(u32(file, 6), 0u) << "reserved fields";
  EXPECT_EQ(u32(file, 10), offset);
  EXPECT_EQ(u32(file, 14), c.headerBytes);
  if (core) {
    EXPECT_EQ(u16(file, 18), static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(static_cast<std::int16_t>(u16(file, 20)), c.fileHeight);
    EXPECT_EQ(u16(file, 22), 1u);
    EXPECT_EQ(u16(file, 24), f.bitsPerPixel);
  } else {
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 18)), c.w);
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 22)), c.fileHeight);
    EXPECT_EQ(u16(file, 26), 1u);
    EXPECT_EQ(u16(file, 28), f.bitsPerPixel);
    EXPECT_EQ(u32(file, 30), c.compression);
    EXPECT_EQ(u32(file, 34), dataBytes);
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 38)), f.xPelsPerMeter);
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 42)), f.yPelsPerMeter);
    // Taken from the case, not the format: a table's real length replaces the given count (0
    // becomes 2, 16 becomes 3), while 9 stays when there is no table.
    EXPECT_EQ(u32(file, 46), c.colorsUsed);
    EXPECT_EQ(u32(file, 50), f.colorsImportant);
  }
  std::size_t at = 14 + c.headerBytes;
  if (c.masks) {
    EXPECT_EQ(u32(file, at), f.redMask);
    EXPECT_EQ(u32(file, at + 4), f.greenMask);
    EXPECT_EQ(u32(file, at + 8), f.blueMask);
    at += 12;
  }
  for (std::uint32_t e : f.palette) {
    EXPECT_EQ(file[at], e & 0xFF) << "blue";
    EXPECT_EQ(file[at + 1], e >> 8 & 0xFF) << "green";
    EXPECT_EQ(file[at + 2], e >> 16 & 0xFF) << "red";
    if (!core) {
      EXPECT_EQ(file[at + 3], 0) << "reserved";
    }
    at += entryBytes;
  }
  ASSERT_EQ(b.strideBytes(), c.stride);
  EXPECT_EQ(std::memcmp(file.data() + offset, b.data(), dataBytes), 0) << "pixel rows as stored";
  EXPECT_EQ(bmpPrologue(b), std::vector<std::uint8_t>(file.begin(), file.begin() + offset));
}

// Rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes and a stride of 12. For Core the
// compression and count columns are not compared.
INSTANTIATE_TEST_SUITE_P(Forms, BmpWriterLayout, ::testing::Values(
    LayoutCase{"24bpp, no table", 3, 2, make(HeaderKind::Info, 24), 40, 0, 12, 0, 2, false},
    LayoutCase{"24bpp, counts and resolution kept", 2, 3, withCounts(make(HeaderKind::Info, 24), 9, 4),
               40, 0, 8, 9, 3, false},
    LayoutCase{"24bpp, table kept", 1, 1, make(HeaderKind::Info, 24, kTable3), 40, 0, 4, 3, 1, false},
    LayoutCase{"1bpp, used count set to the entries", 9, 2,
               withCounts(make(HeaderKind::Info, 1, {0, 0xFFFFFF}), 0, 1), 40, 0, 4, 2, 2, false},
    LayoutCase{"4bpp, short table", 5, 3, withCounts(make(HeaderKind::Info, 4, kTable3), 16, 0),
               40, 0, 4, 3, 3, false},
    LayoutCase{"8bpp top-down", 5, 2, make(HeaderKind::Info, 8, kTable3, true), 40, 0, 8, 3, -2, false},
    LayoutCase{"16bpp plain: no masks", 3, 2, make(HeaderKind::Info, 16), 40, 0, 8, 0, 2, false},
    LayoutCase{"16bpp bit fields", 3, 2, withFields(make(HeaderKind::Info, 16), 0xF800, 0x07E0, 0x001F),
               40, 3, 8, 0, 2, true},
    LayoutCase{"32bpp bit fields top-down", 2, 3,
               withFields(make(HeaderKind::Info, 32, {}, true), 0x3FF00000, 0x000FFC00, 0x000003FF),
               40, 3, 8, 0, -3, true},
    LayoutCase{"32bpp bit fields with a table", 1, 2,
               withFields(make(HeaderKind::Info, 32, kTable3), 0xFF0000, 0xFF00, 0xFF), 40, 3, 4, 3, 2, true},
    LayoutCase{"core 8bpp, 3-byte entries", 3, 2, make(HeaderKind::Core, 8, kTable3), 12, 0, 4, 0, 2, false},
    LayoutCase{"core 1bpp", 17, 2, make(HeaderKind::Core, 1, {0, 0xFFFFFF}), 12, 0, 4, 0, 2, false},
    LayoutCase{"core 24bpp", 3, 1, make(HeaderKind::Core, 24), 12, 0, 12, 0, 1, false},
    LayoutCase{"core 24bpp top-down", 1, 2, make(HeaderKind::Core, 24, {}, true), 12, 0, 4, 0, -2, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(BmpWriter, EmptyBitmapIsAZeroByteFile) {
  // Old content shows that the writer replaces the vector rather than adding to it.
  std::vector<std::uint8_t> file = {1, 2, 3};
  writeBmp(Bitmap(), file);
  EXPECT_TRUE(file.empty());
  // No width means no pixels, so not even the header and table are written.
  writeBmp(Bitmap(0, 4, make(HeaderKind::Info, 8, kTable3)), file);
  EXPECT_TRUE(file.empty());
}

// 65535 would be -1 if the field were read as signed. The prologue holds no pixels, yet its size
// field counts them: 32 bytes plus one 8192-byte row gives 8224.
TEST(BmpWriter, CoreHeaderCarriesTheFullSixteenBitWidth) {
  const Bitmap b(65535, 1, make(HeaderKind::Core, 1, {0, 0xFFFFFF}));
  const std::vector<std::uint8_t> prologue = bmpPrologue(b);
  EXPECT_EQ(u16(prologue, 18), 65535u);
  EXPECT_EQ(u32(prologue, 2), prologue.size() + b.dataBytes());
}

}  // namespace
}  // namespace destreak
