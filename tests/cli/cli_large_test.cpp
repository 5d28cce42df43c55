// destreak-cli on the pictures today's cameras and stacks make, past the
// window's 7000 x 5000: a 61 MP frame (9576 x 6388) and a 2x drizzled
// stack of 140 MP (14000 x 10000), as 16-bit RGB TIFF, float FITS,
// grey PNG (16-bit at 61 MP, 8-bit at 140 MP) and 24-bit BMP. The run streams them in bands, so its peak
// memory (the kernel's account of the child, wait4) stays under 150 MB
// whatever the picture's size. The files are made in the test's folder a
// band at a time (TIFF with our own writer, FITS and PNG with their
// libraries, BMP byte by byte): a sky at 2 % of full scale with noise, and trailed stars.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fitsio.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/sample_rows.h"
#include "tests/cli/bmp_bytes.h"
#include "codecs/fits_codec.h"
#include "codecs/png_codec.h"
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

// Sky rows of `channels` 16-bit samples with noise and stars trailed
// along (5, 3), made a band at a time and handed to `put` (first row,
// rows, samples).
template <class Put>
void makeSky(std::int32_t w, std::int32_t h, int channels, const Put& put) {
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
  const auto rowSamples = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  std::vector<std::uint16_t> band(rowSamples * kRows);
  std::size_t firstStar = 0;
  for (std::int32_t y0 = 0; y0 < h; y0 += kRows) {
    const std::int32_t rows = std::min(kRows, h - y0);
    for (std::size_t i = 0; i < rowSamples * static_cast<std::size_t>(rows); ++i) {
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
          for (int c = 0; c < channels; ++c) {
            std::uint16_t& v = band[static_cast<std::size_t>(y - y0) * rowSamples +
                                    static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                                    static_cast<std::size_t>(c)];
            v = static_cast<std::uint16_t>(std::min(65535.0, v + star.peak * light));
          }
        }
      }
    }
    put(y0, rows, band.data());
  }
}

// A 16-bit RGB TIFF through our own writer.
void writeTiffSky(const fs::path& path, std::int32_t w, std::int32_t h) {
  SampleHeader header = tiffForm(path.parent_path());
  header.shape.widthPx = w;
  header.shape.heightPx = h;
  auto writer = createTiffRows(path, header);
  makeSky(w, h, 3, [&](std::int32_t y0, std::int32_t rows, const std::uint16_t* samples) {
    writer->writeRows(0, y0, rows, reinterpret_cast<const std::byte*>(samples));
  });
  writer->commit();
}

// A float grey FITS (a stack's usual form) through CFITSIO, in [0, 1].
void writeFitsSky(const fs::path& path, std::int32_t w, std::int32_t h) {
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_file(&f, path.c_str(), &status);
  long naxes[2] = {w, h};
  fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
  std::vector<float> values;
  makeSky(w, h, 1, [&](std::int32_t y0, std::int32_t rows, const std::uint16_t* samples) {
    values.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(samples[i] / 65535.0);
    fits_write_img(f, TFLOAT, static_cast<LONGLONG>(y0) * w + 1, static_cast<LONGLONG>(values.size()), values.data(),
                   &status);
  });
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// A grey PNG of 8 or 16 bits through libpng, at its fastest level. (16-bit
// RGB noise at this size takes zlib a minute and a half to read, a
// benchmark's business: bench/compare.)
template <int Bits>
void writePngSky(const fs::path& path, std::int32_t w, std::int32_t h) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), Bits, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (Bits == 16) png_set_swap(png);
  std::vector<png_byte> row(static_cast<std::size_t>(w) * (Bits / 8));
  makeSky(w, h, 1, [&](std::int32_t, std::int32_t rows, const std::uint16_t* samples) {
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::uint16_t* from = samples + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
      if (Bits == 16) {
        std::memcpy(row.data(), from, row.size());
      } else {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<png_byte>(from[x] >> 8);
      }
      png_write_row(png, row.data());
    }
  });
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A 24-bit BMP, bottom-up as most programs store it: the sky's 16-bit
// samples scaled to bytes (sky about 8 % of full scale), rows in file order.
void writeBmpSky(const fs::path& path, std::int32_t w, std::int32_t h) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) / 4 * 4;
  std::string header = "BM";
  testing::put32(header, 54 + stride * static_cast<std::uint32_t>(h));
  testing::put32(header, 0);
  testing::put32(header, 54);
  testing::put32(header, 40);
  testing::put32(header, static_cast<std::uint32_t>(w));
  testing::put32(header, static_cast<std::uint32_t>(h));
  testing::put16(header, 1);
  testing::put16(header, 24);
  for (std::uint32_t v : {0u, stride * static_cast<std::uint32_t>(h), 2835u, 2835u, 0u, 0u}) testing::put32(header, v);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::vector<char> row(stride, 0);
  makeSky(w, h, 3, [&](std::int32_t, std::int32_t rows, const std::uint16_t* samples) {
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::uint16_t* in = samples + static_cast<std::size_t>(r) * static_cast<std::size_t>(w) * 3;
      for (std::size_t i = 0; i < static_cast<std::size_t>(w) * 3; ++i) row[i] = static_cast<char>(std::min(255, in[i] >> 6));
      out.write(row.data(), static_cast<std::streamsize>(stride));
    }
  });
  ASSERT_TRUE(out.good());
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

struct Case {
  const char* name;
  const char* extension;
  std::int32_t widthPx, heightPx;
  void (*write)(const fs::path&, std::int32_t, std::int32_t);
};

class CliLarge : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cli_large_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(CliLarge, StreamsUnder150MB) {
  const Case c = GetParam();
  const fs::path source = dir_ / (std::string("sky") + c.extension);
  c.write(source, c.widthPx, c.heightPx);
  const ChildRun run = runCli({"--quiet", "5", "3", source.string()});
  ASSERT_EQ(run.status, 0);
  const fs::path result = dir_ / (std::string("skyo5_3") + c.extension);
  ASSERT_TRUE(fs::exists(result));
  RecordProperty("peak_kB", std::to_string(run.peakKb));
  EXPECT_LT(run.peakKb, kPeakLimitKb) << "peak " << run.peakKb / 1000 << " MB for " << c.widthPx << " x "
                                      << c.heightPx;
  if (std::string(c.extension) == ".bmp") {
    // The same headers (size and form), and as many bytes.
    std::ifstream a(source, std::ios::binary), b(result, std::ios::binary);
    std::string ha(54, '\0'), hb(54, '\0');
    a.read(ha.data(), 54);
    b.read(hb.data(), 54);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(fs::file_size(result), fs::file_size(source));
    return;
  }
  // The result reads back as a picture of the source's size and form.
  const SampleHeader header = std::string(c.extension) == ".tif"    ? openTiffRows(result)->header()
                              : std::string(c.extension) == ".fits" ? openFitsRows(result)->header()
                                                                   : openPngRows(result)->header();
  EXPECT_EQ(header.shape.widthPx, c.widthPx);
  EXPECT_EQ(header.shape.heightPx, c.heightPx);
  if (std::string(c.extension) != ".png") {
    EXPECT_EQ(fs::file_size(result), fs::file_size(source));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliLarge,
                         ::testing::Values(Case{"tiff16_rgb_61MP", ".tif", 9576, 6388, writeTiffSky},
                                           Case{"tiff16_rgb_140MP", ".tif", 14000, 10000, writeTiffSky},
                                           Case{"fits_float_61MP", ".fits", 9576, 6388, writeFitsSky},
                                           Case{"fits_float_140MP", ".fits", 14000, 10000, writeFitsSky},
                                           Case{"png16_grey_61MP", ".png", 9576, 6388, writePngSky<16>},
                                           Case{"png8_grey_140MP", ".png", 14000, 10000, writePngSky<8>},
                                           Case{"bmp24_61MP", ".bmp", 9576, 6388, writeBmpSky},
                                           Case{"bmp24_140MP", ".bmp", 14000, 10000, writeBmpSky}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak
