// The preview's reduced read and destreak-cli's row reader against the full
// reader: over every file of the public BMP suite, the headers' size is the
// loaded picture's, each sampled pixel is the loaded picture's pixel at that
// place, and the rows read a band at a time are the loaded picture's rows.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/bmp_reader.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> suiteFiles() {
  std::vector<fs::path> files;
  for (const char* folder : {"g", "q", "b"}) {
    for (const auto& e : fs::directory_iterator(fs::path(DESTREAK_TEST_DATA_DIR) / "bmpsuite" / folder)) {
      if (e.path().extension() == ".bmp") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(BmpSample, MatchesTheFullReadOnEveryFileTheReaderTakes) {
  const std::vector<fs::path> files = suiteFiles();
  ASSERT_GT(files.size(), 80u);
  int compared = 0;
  for (const fs::path& file : files) {
    Bitmap full;
    try {
      full = readBmpFile(file.string());
    } catch (...) {
      continue;  // refused by the reader; the preview stays empty then too
    }
    const BmpSize size = peekBmpFileSize(file.string());
    EXPECT_EQ(size.widthPx, full.widthPx()) << file;
    EXPECT_EQ(size.heightPx, full.heightPx()) << file;
    // Reduced in both directions, in one only, and not at all.
    for (const auto& [boxW, boxH] : {std::pair{17, 13}, std::pair{1000, 9}, std::pair{1000, 1000}}) {
      const BmpSample sample = readBmpFileSample(file.string(), boxW, boxH);
      ASSERT_EQ(sample.widthPx, full.widthPx()) << file;
      ASSERT_EQ(sample.heightPx, full.heightPx()) << file;
      ASSERT_LE(sample.sampleWidthPx, std::min(boxW, full.widthPx())) << file;
      ASSERT_LE(sample.sampleHeightPx, std::min(boxH, full.heightPx())) << file;
      ASSERT_EQ(sample.words.size(), std::size_t(sample.sampleWidthPx) * std::size_t(sample.sampleHeightPx));
      for (int sy = 0; sy < sample.sampleHeightPx; ++sy) {
        for (int sx = 0; sx < sample.sampleWidthPx; ++sx) {
          const auto x = static_cast<std::int32_t>(std::int64_t{sx} * full.widthPx() / sample.sampleWidthPx);
          const auto y = static_cast<std::int32_t>(std::int64_t{sy} * full.heightPx() / sample.sampleHeightPx);
          ASSERT_EQ(sample.words[std::size_t(sy * sample.sampleWidthPx + sx)], full.pixel(x, y))
              << file << " box " << boxW << " x " << boxH << " at " << sx << ", " << sy;
        }
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

// RLE files included: they are decoded whole when the reader opens them.
TEST(BmpFileReader, GivesTheRowsOfTheFullReadOnEveryFileTheReaderTakes) {
  int compared = 0;
  for (const fs::path& file : suiteFiles()) {
    Bitmap full;
    try {
      full = readBmpFile(file.string());
    } catch (...) {
      continue;
    }
    const BmpFileReader reader(file.string());
    ASSERT_EQ(reader.widthPx(), full.widthPx()) << file;
    ASSERT_EQ(reader.heightPx(), full.heightPx()) << file;
    if (full.empty()) continue;
    const Bitmap& rowFormat = reader.rowFormat();
    ASSERT_EQ(rowFormat.strideBytes(), full.strideBytes()) << file;
    // In two bands, the second starting part-way through the file.
    const std::int32_t h = full.heightPx(), firstBand = h / 2;
    std::vector<std::uint8_t> rows(full.dataBytes());
    reader.readRows(0, firstBand, rows.data());
    reader.readRows(firstBand, h - firstBand, rows.data() + std::size_t(firstBand) * full.strideBytes());
    ASSERT_EQ(std::memcmp(rows.data(), full.data(), rows.size()), 0) << file;
    std::vector<std::int32_t> got(std::size_t(full.widthPx())), want(got.size());
    for (std::int32_t y = 0; y < h; ++y) {
      rowFormat.decodeRow(rows.data() + (full.rowBytes(y) - full.data()), 0, full.widthPx(), got.data());
      full.readRow(y, 0, full.widthPx(), want.data());
      ASSERT_EQ(got, want) << file << " row " << y;
    }
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

}  // namespace
}  // namespace destreak
