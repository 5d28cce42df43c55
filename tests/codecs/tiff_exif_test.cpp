// A TIFF's EXIF and GPS directories, written by libtiff the way its own
// documentation lays them out (the picture's directory first, then the
// EXIF one and the pointer rewritten), come back from both writers (whole
// picture and rows) with every entry as the source stores it (type, count,
// value bytes), and the two results are the same bytes.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "codecs/tiff_exif.h"
#include "codecs/tiff_ifd.h"
#include "tests/codecs/tiff_fixture.h"
#include "tests/codecs/scratch_folder.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kWidth = 64, kHeight = 40;

// The tags a camera writes, of each of libtiff's value shapes: rationals,
// a short, texts, a fixed array and a counted one.
void setExif(TIFF* t) {
  static const std::uint8_t version[4] = {'0', '2', '3', '2'};
  static const std::uint16_t area[4] = {32, 20, 10, 6};
  TIFFSetField(t, EXIFTAG_EXPOSURETIME, 1.0 / 250);
  TIFFSetField(t, EXIFTAG_FNUMBER, 2.8);
  TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, &area[0]);
  TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2026:12:31 23:59:58");
  TIFFSetField(t, EXIFTAG_FOCALLENGTH, 135.0);
  TIFFSetField(t, EXIFTAG_EXIFVERSION, version);
  TIFFSetField(t, EXIFTAG_SUBJECTAREA, 4, area);
  TIFFSetField(t, EXIFTAG_EXPOSUREPROGRAM, 1);
}

void writeSource(const fs::path& path, const testing::TiffForm& form) {
  std::vector<double> levels(static_cast<std::size_t>(kWidth * kHeight * form.channels));
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<double>((i * 7919) % 1000) / 1000.0;
  testing::writeTiffFixture(path, form, kWidth, kHeight, levels);
  testing::addExifDirectory(path, setExif);
}

// The sub-directories as stored in `path`.
TiffSubDirectories exifOf(const fs::path& path) {
  TiffSubDirectories dirs;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (t) {
    readTiffSubDirectories(t, dirs);
    TIFFClose(t);
  }
  return dirs;
}

std::vector<char> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TiffExif : public ::testing::TestWithParam<testing::TiffForm> {
 protected:
  testing::ScratchFolder scratch_{"destreak_tiff_exif"};
  const fs::path& dir_ = scratch_.path();
};

TEST_P(TiffExif, KeptByBothWritersAsLibtiffReadsThem) {
  const fs::path source = dir_ / "sky.tif", whole = dir_ / "whole.tif", rows = dir_ / "rows.tif";
  writeSource(source, GetParam());
  const TiffSubDirectories want = exifOf(source);
  ASSERT_EQ(want.exif.size(), 8u) << "the fixture's EXIF directory";

  writeTiffFile(whole.string(), readTiffFile(source.string()));
  {
    auto reader = openTiffRows(source.string());
    const SampleHeader& header = reader->header();
    auto writer = createTiffRows(rows.string(), header);
    std::vector<std::byte> row(header.rowBytes());
    const std::int32_t planes = header.shape.planar ? header.shape.channels : 1;
    for (std::int32_t p = 0; p < planes; ++p) {
      for (std::int32_t r = 0; r < header.shape.heightPx; ++r) {
        reader->readRows(p, r, 1, row.data());
        writer->writeRows(p, r, 1, row.data());
      }
    }
    writer->commit();
  }
  EXPECT_EQ(bytesOf(whole), bytesOf(rows)) << "the two writers differ";

  const TiffSubDirectories got = exifOf(whole);
  ASSERT_EQ(got.exif.size(), want.exif.size());
  for (std::size_t i = 0; i < want.exif.size(); ++i) {
    EXPECT_EQ(got.exif[i].tag, want.exif[i].tag);
    EXPECT_EQ(got.exif[i].type, want.exif[i].type) << "tag " << want.exif[i].tag;
    EXPECT_EQ(got.exif[i].count, want.exif[i].count) << "tag " << want.exif[i].tag;
    EXPECT_EQ(got.exif[i].value, want.exif[i].value) << "tag " << want.exif[i].tag;
  }
  const SamplePicture a = readTiffFile(source.string()), b = readTiffFile(whole.string());
  for (std::int32_t r = 0; r < kHeight; ++r) {
    ASSERT_EQ(std::memcmp(a.storedRow(0, r), b.storedRow(0, r), headerOf(a).rowBytes()), 0) << "row " << r;
  }
}

const testing::TiffForm kForms[] = {
    {"grey16_strips", 16, 1, COMPRESSION_NONE, PREDICTOR_NONE, 7},
    {"rgb16_lzw_bigendian", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 5, 0, 0, true},
    {"float_grey_tiles_deflate", 32, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 0, 32, 16},
};
INSTANTIATE_TEST_SUITE_P(Forms, TiffExif, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the file offsets [base, base + bytes.size()) from `bytes`.
TiffByteReader readerOf(const std::vector<std::uint8_t>& bytes, std::uint64_t base = 0) {
  return [&bytes, base](std::uint64_t offset, void* out, std::size_t n) {
    if (offset < base || offset - base > bytes.size() || bytes.size() - (offset - base) < n) return false;
    std::memcpy(out, bytes.data() + (offset - base), n);
    return true;
  };
}

// A directory laid out for any of the four layouts from entries held in
// another byte order reads back the same values: each element swapped by
// its own width (a rational's two words apart), texts and bytes never,
// 64-bit entries only in a BigTIFF.
TEST(TiffIfd, EveryLayoutReadsBackWhatWasLaidOut) {
  const TiffLayout little{false, false};
  auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint64_t count, std::vector<std::uint8_t> value) {
    return TiffRawEntry{tag, type, count, std::move(value)};
  };
  // Little-endian values: 1/250, -1/3, a GPS triple, a short, a text, bytes.
  const std::vector<TiffRawEntry> entries = {
      entry(0x0002, kTiffRational, 3, {50, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 0xD2, 4, 0, 0, 100, 0, 0, 0}),
      entry(0x829A, kTiffRational, 1, {1, 0, 0, 0, 250, 0, 0, 0}),
      entry(0x8827, kTiffShort, 1, {0x40, 0x06}),
      entry(0x9003, kTiffAscii, 6, {'2', '0', '2', '6', ':', 0}),
      entry(0x9204, kTiffSRational, 1, {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}),
      entry(0xC0DE, kTiffUndefined, 3, {1, 2, 3}),
      entry(0xC0DF, kTiffLong8, 1, {1, 2, 3, 4, 5, 6, 7, 8}),
  };
  for (const TiffLayout to : {TiffLayout{false, false}, TiffLayout{true, false}, TiffLayout{false, true},
                              TiffLayout{true, true}}) {
    SCOPED_TRACE(std::string(to.bigEndian ? "big-endian" : "little-endian") + (to.bigTiff ? " BigTIFF" : " classic"));
    constexpr std::uint64_t kAt = 16;
    std::vector<std::uint8_t> file(kAt, 0);
    const std::vector<std::uint8_t> ifd = tiffIfdBytes(entries, little, to, kAt);
    file.insert(file.end(), ifd.begin(), ifd.end());
    const auto got = readTiffIfd(readerOf(file), file.size(), kAt, to);
    ASSERT_TRUE(got.has_value());
    const std::size_t kept = to.bigTiff ? entries.size() : entries.size() - 1;
    ASSERT_EQ(got->size(), kept);
    // Laid out again in little-endian classic order, every value is the
    // source's.
    const std::vector<std::uint8_t> again = tiffIfdBytes(*got, to, little, kAt);
    const auto back = readTiffIfd(readerOf(again, kAt), kAt + again.size(), kAt, little);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, std::vector<TiffRawEntry>(entries.begin(), entries.end() - 1));
  }
}

// A directory or a value outside the file, or past the limits, is not read.
TEST(TiffIfd, DirectoriesOutsideTheFileOrTheLimitsAreNotRead) {
  const TiffLayout little{false, false};
  auto le16 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto le32 = [&](std::vector<std::uint8_t>& b, std::uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); };
  // One entry at offset 8: `type`, `count`, its value or offset.
  auto fileOf = [&](std::uint32_t entries, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
    std::vector<std::uint8_t> b(8, 0);
    le16(b, entries);
    le16(b, 0x829A), le16(b, type), le32(b, count), le32(b, field);
    le32(b, 0);
    b.resize(b.size() + 16, 0);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"directory past the end", fileOf(1, kTiffRational, 1, 26), 4096},
      {"more entries than the file holds", fileOf(40, kTiffRational, 1, 26), 8},
      {"more entries than a directory may have", fileOf(60000, kTiffRational, 1, 26), 8},
      {"value past the end", fileOf(1, kTiffRational, 1, 40), 8},
      {"value at an offset near 2^32", fileOf(1, kTiffRational, 1, 0xFFFFFFFC), 8},
      {"values past the limit", fileOf(1, kTiffUndefined, 0x7FFFFFFF, 26), 8},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(readTiffIfd(readerOf(c.file), c.file.size(), c.offset, little).has_value()) << c.name;
  }
  // The same file read well, so that each case fails for its own reason.
  const std::vector<std::uint8_t> good = fileOf(1, kTiffRational, 1, 26);
  EXPECT_TRUE(readTiffIfd(readerOf(good), good.size(), 8, little).has_value());
}

}  // namespace
}  // namespace destreak
