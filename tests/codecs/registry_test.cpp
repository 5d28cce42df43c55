// The registry: every name the program reads goes to one codec by the one
// extension rule, and icons are told from other files by their directory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/icon_header.h"
#include "codecs/registry.h"

namespace destreak {
namespace {

TEST(Registry, EachNameGoesToItsCodecByTheLastExtensionAnyCase) {
  struct Row {
    const char* path;
    std::optional<FileFormat> want;
  };
  // The extension counts from the last dot, so "a.tif.bmp" is Bmp and "a.bmp.txt" has no codec. A
  // dot in a folder's name does not count, and ".bmpx" shows that the whole extension must match.
  const std::vector<Row> rows = {
      {"m42.bmp", FileFormat::Bmp},          {"M42.BMP", FileFormat::Bmp},
      {"a.tif", FileFormat::Tiff},           {"a.TIFF", FileFormat::Tiff},
      {"a.png", FileFormat::Png},            {"a.Fits", FileFormat::Fits},
      {"a.fit", FileFormat::Fits},           {"a.fts", FileFormat::Fits},
      {"a.ico", FileFormat::Icon},           {"a.wmf", FileFormat::Metafile},
      {"a.EMF", FileFormat::Metafile},       {"a.tif.bmp", FileFormat::Bmp},
      {"a.bmp.txt", std::nullopt},           {"bmp", std::nullopt},
      {"folder.bmp/picture", std::nullopt},  {"c:picture", std::nullopt},
      {"a.", std::nullopt},                  {"a.bmpx", std::nullopt},
      {"a.jpg", std::nullopt},               {"", std::nullopt},
      {"a.fits.fz", FileFormat::Fits},       {"a.FZ", FileFormat::Fits},
  };
  for (const Row& row : rows) {
    const CodecEntry* codec = codecFor(row.path);
    // A null codec becomes an empty optional, so names with and without a codec go through the
    // same comparison.
    EXPECT_EQ(codec != nullptr ? std::optional(codec->format) : std::nullopt, row.want) << row.path;
    // An empty `want` compares unequal to Bmp, so names without a codec must give false here too.
    EXPECT_EQ(isBitmapFileName(row.path), row.want == FileFormat::Bmp) << row.path;
  }
}

TEST(Registry, OnlyTheDeepFormatsReadSamplesAndKeepTheirExtension) {
  for (const char* path : {"a.bmp", "a.tif", "a.png", "a.fits", "a.ico", "a.wmf"}) {
    // Dereferenced unchecked, so a path added to this list must have a codec.
    const CodecEntry& codec = *codecFor(path);
    const bool deep = codec.format == FileFormat::Tiff || codec.format == FileFormat::Png ||
                      codec.format == FileFormat::Fits;
    EXPECT_EQ(codec.readSamples != nullptr, deep) << path;
    EXPECT_EQ(codec.writeSamples != nullptr, deep) << path;
    EXPECT_EQ(codec.resultKeepsExtension, deep) << path;
  }
}

// An icon directory with one entry of `width` x `height` whose image starts
// with `image`.
std::vector<std::uint8_t> icon(std::uint8_t width, std::uint8_t height, std::vector<std::uint8_t> image,
                               std::uint16_t type = 1) {
  // Short images are padded with zeros to 48 bytes, room for a 40-byte bitmap header; longer ones
  // keep their length.
  image.resize(std::max<std::size_t>(image.size(), 48));
  // The 6-byte directory (reserved, type, count), then the entry's first 8 bytes, little-endian.
  // Only the low byte of `type` is written, so it must stay below 256.
  std::vector<std::uint8_t> b = {0, 0, static_cast<std::uint8_t>(type), 0, 1, 0,
                                 width, height, 0, 0, 1, 0, 32, 0};
  const auto size = static_cast<std::uint32_t>(image.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  // The image's offset: 6 bytes of directory plus one 16-byte entry make 22.
  for (std::uint8_t v : {22, 0, 0, 0}) b.push_back(v);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

TEST(IconHeader, KnowsAnIconByItsDirectoryAndFirstImage) {
  // 40 in little-endian, the size field that opens a BITMAPINFOHEADER.
  const std::vector<std::uint8_t> dib = {40, 0, 0, 0};
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const std::optional<IconSize> small = readIconSize(icon(16, 32, dib));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->widthPx, 16);
  EXPECT_EQ(small->heightPx, 32);
  // A size byte cannot hold 256, so the format writes it as 0.
  const std::optional<IconSize> large = readIconSize(icon(0, 0, png));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->widthPx, 256);
  EXPECT_EQ(large->heightPx, 256);

  EXPECT_FALSE(readIconSize(icon(16, 16, dib, 2)));          // a cursor
  EXPECT_FALSE(readIconSize(icon(16, 16, {12, 0, 0, 0})));  // no image header
  std::vector<std::uint8_t> cut = icon(16, 16, dib);
  // The entry still claims 48 bytes from offset 22, which needs 70, and 69 are left.
  cut.resize(cut.size() - 1);  // the image runs past the end
  EXPECT_FALSE(readIconSize(cut));
  std::vector<std::uint8_t> empty = icon(16, 16, dib);
  // Low byte of the entry count; the high byte is already 0.
  empty[4] = 0;  // no entries
  EXPECT_FALSE(readIconSize(empty));
  EXPECT_FALSE(readIconSize({}));
}

}  // namespace
}  // namespace destreak
