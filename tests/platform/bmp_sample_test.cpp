// The preview's reduced read against the full reader: over every file of
// the public BMP suite, the headers' size is the loaded picture's and each
// sampled pixel is the loaded picture's pixel at that place.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bmp_reader.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> suiteFiles() {
  std::vector<fs::path> files;
  for (const char* folder : {"g", "q", "b"}) {
    for (const auto& e : fs::directory_iterator(fs::path(DESTREAK_SHARED_DIR) / "bmpsuite" / folder)) {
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

}  // namespace
}  // namespace destreak
