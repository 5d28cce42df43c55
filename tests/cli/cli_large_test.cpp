// destreak-cli on the pictures today's cameras and stacks make, past the
// window's 7000 x 5000: a 61 MP frame (9576 x 6388) and a 2x drizzled
// stack of 140 MP (14000 x 10000), as 16-bit RGB TIFF. The run streams
// them in bands, so its peak memory (the kernel's account of the child,
// wait4) stays under 150 MB whatever the picture's size. The files are made
// in the test's folder, a band at a time with our own writer: a sky at 2 %
// of full scale with noise, and trailed stars.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/sample_rows.h"
#include "codecs/tiff_codec.h"

extern char** environ;

namespace destreak {
namespace {

namespace fs = std::filesystem;

constexpr char kCli[] = DESTREAK_BINARY_DIR "/app/destreak-cli";
constexpr long kPeakLimitKb = 150 * 1000;

// The form the big files take: uncompressed 16-bit RGB in strips of 8
// rows, as a stacking program writes them; libtiff makes the tiny source.
SampleHeader tiffForm(const fs::path& folder) {
  const fs::path path = folder / "form.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8u);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
  std::vector<std::uint16_t> strip(8 * 8 * 3);
  TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
  TIFFClose(t);
  SampleHeader header = openTiffRows(path)->header();
  fs::remove(path);
  return header;
}

// Sky rows with noise and stars trailed along (5, 3), written in bands.
void writeSky(const fs::path& path, SampleHeader header, std::int32_t w, std::int32_t h) {
  header.shape.widthPx = w;
  header.shape.heightPx = h;
  auto writer = createTiffRows(path, header);
  struct Star {
    std::int32_t x, y;
    double peak;
  };
  std::vector<Star> stars;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < static_cast<int>(std::int64_t{w} * h / 20000); ++i) {
    stars.push_back({static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(w)),
                     static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(h)),
                     2000 + static_cast<double>(next() % 40000)});
  }
  std::sort(stars.begin(), stars.end(), [](const Star& a, const Star& b) { return a.y < b.y; });
  constexpr std::int32_t kRows = 64;
  std::vector<std::uint16_t> band(static_cast<std::size_t>(w) * 3 * kRows);
  std::size_t firstStar = 0;
  for (std::int32_t y0 = 0; y0 < h; y0 += kRows) {
    const std::int32_t rows = std::min(kRows, h - y0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(rows); ++i) {
      band[i] = static_cast<std::uint16_t>(1300 + (next() & 127));
    }
    while (firstStar < stars.size() && stars[firstStar].y + 8 < y0) ++firstStar;
    for (std::size_t s = firstStar; s < stars.size() && stars[s].y - 8 < y0 + rows; ++s) {
      const Star& star = stars[s];
      // The light summed along the drift, 11 positions a step of (0.5, 0.3).
      for (std::int32_t dy = -3; dy <= 6; ++dy) {
        const std::int32_t y = star.y + dy;
        if (y < y0 || y >= y0 + rows) continue;
        for (std::int32_t dx = -3; dx <= 8; ++dx) {
          const std::int32_t x = star.x + dx;
          if (x < 0 || x >= w) continue;
          double light = 0;
          for (int k = 0; k <= 10; ++k) {
            const double ex = dx - 0.5 * k, ey = dy - 0.3 * k;
            light += std::exp(-(ex * ex + ey * ey) / 2.0) / 11;
          }
          for (int c = 0; c < 3; ++c) {
            std::uint16_t& v = band[(static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)];
            v = static_cast<std::uint16_t>(std::min(65535.0, v + star.peak * light));
          }
        }
      }
    }
    writer->writeRows(0, y0, rows, reinterpret_cast<const std::byte*>(band.data()));
  }
  writer->commit();
}

struct ChildRun {
  int status = -1;
  long peakKb = 0;
};

ChildRun runCli(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = kCli;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kCli, nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -2, usage.ru_maxrss};
}

struct Size {
  const char* name;
  std::int32_t widthPx, heightPx;
};

class CliLarge : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cli_large_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(CliLarge, StreamsTiffUnder150MB) {
  const Size size = GetParam();
  const fs::path source = dir_ / "sky.tif";
  writeSky(source, tiffForm(dir_), size.widthPx, size.heightPx);
  const ChildRun run = runCli({"--quiet", "5", "3", source.string()});
  ASSERT_EQ(run.status, 0);
  const fs::path result = dir_ / "skyo5_3.tif";
  ASSERT_TRUE(fs::exists(result));
  EXPECT_EQ(fs::file_size(result), fs::file_size(source));
  RecordProperty("peak_kB", std::to_string(run.peakKb));
  EXPECT_LT(run.peakKb, kPeakLimitKb) << "peak " << run.peakKb / 1000 << " MB for " << size.widthPx << " x "
                                      << size.heightPx;
  // The result reads back as the picture it was made from, in size and form.
  const SampleHeader header = openTiffRows(result)->header();
  EXPECT_EQ(header.shape.widthPx, size.widthPx);
  EXPECT_EQ(header.shape.heightPx, size.heightPx);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliLarge,
                         ::testing::Values(Size{"camera_61MP", 9576, 6388}, Size{"drizzled_140MP", 14000, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak
