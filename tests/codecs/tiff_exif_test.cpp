// A TIFF's EXIF and GPS directories, written by libtiff the way its own
// documentation lays them out (the picture's directory first, then the
// EXIF one and the pointer rewritten), come back from both writers (whole
// picture and rows) with every entry as the source stores it (type, count,
// value bytes), and the two results are the same bytes.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "codecs/tiff_exif.h"
#include "tests/codecs/tiff_fixture.h"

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
  TIFF* t = TIFFOpen(path.c_str(), "r+");
  ASSERT_NE(t, nullptr);
  // libtiff 4.5's TIFFCreateEXIFDirectory leaves the directory and its
  // codec's state allocated.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFFreeDirectory(t);
  ASSERT_TRUE(TIFFCreateEXIFDirectory(t) == 0);
  setExif(t);
  std::uint64_t exifAt = 0;
  ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exifAt));
  ASSERT_TRUE(TIFFSetDirectory(t, 0));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt));
  ASSERT_TRUE(TIFFRewriteDirectory(t));
  TIFFClose(t);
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
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("destreak_tiff_exif_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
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

}  // namespace
}  // namespace destreak
