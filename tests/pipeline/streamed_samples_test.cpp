// destreak-cli's banded path for deep pictures against the whole-picture
// one: for each stored form of TIFF (strips and tiles, compressed with and
// without a predictor, 8/16-bit and float, either byte order, bottom row
// first, plane after plane), of PNG (grey, grey and alpha, RGB, RGBA,
// palette with and without tRNS, 4 to 16 bits, texts before and after the rows) and of FITS (8,
// 16 and 32-bit integers with BZERO, float32 and 64, three planes, either
// row order, an extension after the picture, raw colour frames filtered
// phase by phase) and a table of steps, hostile ones included, the file written a
// band at a time has exactly the bytes of the whole-picture Apply. The
// sources are camera-like linear fields: a sky at a few per cent of full
// scale with noise, and stars trailed as an exposure sums their light.
#include <gtest/gtest.h>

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
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/registry.h"
#include "codecs/sample_rows.h"
#include "codecs/tiff_codec.h"
#include "tests/codecs/tiff_fixture.h"
#include "commands/result_name.h"
#include "commands/sample_file.h"
#include "pipeline/streamed_samples.h"
#include "platform/errors.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<char>;

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Linear levels of a camera field in [0, 1] per sample, row by row,
// `channels` a pixel: the sky near 2 % of full scale with read noise under
// 1/255 of it, the stars' summed light on top, a fourth channel an alpha.
std::vector<double> cameraLevels(std::int32_t w, std::int32_t h, int channels, std::uint32_t seed) {
  stars::testing::CameraSetup setup;
  setup.widthPx = w;
  setup.heightPx = h;
  setup.stars = 40;
  setup.trailPx = 9;
  setup.trailAngleDeg = 30;
  setup.seed = seed;
  const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 0.0015);
  std::vector<double> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i) {
    for (int c = 0; c < channels; ++c) {
      const double star = field.light[i] / 765.0 * (0.9 + 0.1 * c);
      const double v = c == 3 ? 1.0 : 0.02 + star + noise(random);
      out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = std::clamp(v, 0.0, 1.0);
    }
  }
  return out;
}

using testing::TiffForm;

void writeSource(const fs::path& path, const TiffForm& form, std::int32_t w, std::int32_t h) {
  testing::writeTiffFixture(path, form, w, h, cameraLevels(w, h, form.channels, 7));
}

const TiffForm kForms[] = {
    {"grey8_strips", 8, 1},
    {"rgb16_lzw_predictor", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 5},
    {"rgb16_deflate_predictor_bigendian", 16, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 16, 0, 0, true},
    {"rgba8_packbits", 8, 4, COMPRESSION_PACKBITS, PREDICTOR_NONE, 3},
    {"float_rgb_deflate_fp_predictor", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 7},
    {"float_grey_one_strip", 32, 1, COMPRESSION_NONE, PREDICTOR_NONE, 100000},
    {"grey16_tiles_deflate", 16, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 0, 32, 16},
    {"rgb16_tiles_lzw_bigendian", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0, 48, 32, true},
    {"rgb16_bottom_row_first", 16, 3, COMPRESSION_NONE, PREDICTOR_NONE, 6, 0, 0, false, true},
    {"rgb16_planes_lzw_predictor", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 8, 0, 0, false, false, true},
    {"rgba8_planes_tiles_packbits", 8, 4, COMPRESSION_PACKBITS, PREDICTOR_NONE, 0, 32, 32, false, false, true},
    {"float_rgb_deflate_fp_predictor_bigendian", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 7, 0, 0, true},
    {"float_grey_lzw_fp_predictor_bigendian", 32, 1, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, 9, 0, 0, true},
    {"float_rgb_tiles_lzw_fp_predictor_bigendian", 32, 3, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, 0, 48, 32, true},
    {"int32_grey_deflate_predictor", 32, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 7, 0, 0, false, false,
     false, SAMPLEFORMAT_INT},
    {"uint32_rgb_zstd_tiles_bigendian", 32, 3, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 0, 48, 32, true, false, false,
     SAMPLEFORMAT_UINT},
    {"double_rgb_planes_deflate_fp_predictor_bigendian", 64, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 8,
     0, 0, true, false, true},
};

struct PngForm {
  const char* name;
  int bitDepth;
  int colorType;
  bool paletteAlpha = false;
  int compressionLevel = 6;
};

// The source as libpng writes it, with a text before the rows and one
// after them, which the result must keep in their places.
void writePngSource(const fs::path& path, const PngForm& form, std::int32_t w, std::int32_t h) {
  const bool palette = form.colorType == PNG_COLOR_TYPE_PALETTE;
  const int channels = palette ? 1 : (form.colorType == PNG_COLOR_TYPE_GRAY ? 1 : form.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : form.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4);
  const std::vector<double> levels = cameraLevels(w, h, palette ? 1 : channels, 11);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_compression_level(png, form.compressionLevel);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), form.bitDepth, form.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette of 64 sky greys, lightly tinted, some of them translucent.
  std::vector<png_color> colours(64);
  std::vector<png_byte> alpha(64);
  for (int i = 0; i < 64; ++i) {
    colours[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i * 4), static_cast<png_byte>(i * 4),
                                            static_cast<png_byte>(std::min(255, i * 4 + 2))};
    alpha[static_cast<std::size_t>(i)] = static_cast<png_byte>(255 - i);
  }
  if (palette) {
    png_set_PLTE(png, info, colours.data(), 64);
    if (form.paletteAlpha) png_set_tRNS(png, info, alpha.data(), 64, nullptr);
  }
  png_text before{}, after{};
  before.compression = PNG_TEXT_COMPRESSION_NONE;
  before.key = const_cast<png_charp>("Software");
  before.text = const_cast<png_charp>("streamed samples test");
  after.compression = PNG_TEXT_COMPRESSION_zTXt;
  after.key = const_cast<png_charp>("Comment");
  after.text = const_cast<png_charp>("written after the rows");
  png_set_text(png, info, &before, 1);
  png_set_text(png, end, &after, 1);
  png_write_info(png, info);
  if (form.bitDepth == 16) png_set_swap(png);
  if (form.bitDepth < 8) png_set_packing(png);
  const std::size_t sampleBytes = form.bitDepth == 16 ? 2 : 1;
  const int levelChannels = palette ? 1 : channels;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(levelChannels) * sampleBytes);
  const double top = palette ? 63 : (1 << form.bitDepth) - 1;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(levelChannels); ++i) {
      // Sky levels stretched so that an 8-bit or palette picture holds more
      // than a few values.
      const double v = std::min(1.0, levels[static_cast<std::size_t>(y) * w * levelChannels + i] * (sampleBytes == 2 ? 1 : 8));
      const auto q = static_cast<std::uint32_t>(std::lround(v * top));
      if (sampleBytes == 2) {
        const auto s16 = static_cast<std::uint16_t>(q);
        std::memcpy(row.data() + 2 * i, &s16, 2);
      } else {
        row[i] = static_cast<std::uint8_t>(q);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

const PngForm kPngForms[] = {
    {"grey8", 8, PNG_COLOR_TYPE_GRAY},
    {"grey4", 4, PNG_COLOR_TYPE_GRAY},
    {"grey16", 16, PNG_COLOR_TYPE_GRAY, false, 9},
    {"grey_alpha8", 8, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"rgb8", 8, PNG_COLOR_TYPE_RGB, false, 1},
    {"rgb16", 16, PNG_COLOR_TYPE_RGB},
    {"rgba16", 16, PNG_COLOR_TYPE_RGB_ALPHA},
    {"palette", 8, PNG_COLOR_TYPE_PALETTE},
    {"palette_trns", 8, PNG_COLOR_TYPE_PALETTE, true},
};

struct FitsForm {
  const char* name;
  int bitpix;
  int planes = 1;  // 1 (NAXIS = 2) or 3 (NAXIS3 = 3)
  double zero = 0, full = 65535;  // BZERO, and the physical full scale
  bool topDown = false, extension = false, checksums = false;
  bool afterEmptyPrimary = false, cube = false;  // the picture in an image extension; NAXIS3 = 1
  const char* bayerPattern = nullptr;  // BAYERPAT: a raw colour frame, filtered phase by phase
  int tiles = 0;                       // a tile-compressed picture: its algorithm, and the tile's size
  long tileW = 0, tileH = 0;
};

// The source as CFITSIO writes it, physical values in [0, full].
void writeFitsSource(const fs::path& path, const FitsForm& form, std::int32_t w, std::int32_t h) {
  const std::vector<double> levels = cameraLevels(w, h, form.planes, 13);
  fitsfile* f = nullptr;
  int status = 0;
  fs::remove(path);
  fits_create_file(&f, path.c_str(), &status);
  long naxes[3] = {w, h, form.planes};
  if (form.afterEmptyPrimary) fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  if (form.tiles) {
    long tile[3] = {form.tileW, form.tileH, 1};
    fits_set_compression_type(f, form.tiles, &status);
    fits_set_tile_dim(f, form.planes == 3 ? 3 : 2, tile, &status);
    if (form.bitpix < 0) fits_set_quantize_level(f, 9999.0f, &status);  // stored as they are
  }
  fits_create_img(f, form.bitpix, form.planes == 3 || form.cube ? 3 : 2, naxes, &status);
  if (form.zero != 0) {
    double one = 1, zero = form.zero;
    fits_write_key(f, TDOUBLE, "BSCALE", &one, nullptr, &status);
    fits_write_key(f, TDOUBLE, "BZERO", &zero, nullptr, &status);
    fits_set_bscale(f, 1, form.zero, &status);
  }
  if (form.topDown) fits_write_key(f, TSTRING, "ROWORDER", const_cast<char*>("TOP-DOWN"), nullptr, &status);
  if (form.bayerPattern) fits_write_key(f, TSTRING, "BAYERPAT", const_cast<char*>(form.bayerPattern), nullptr, &status);
  fits_write_key(f, TSTRING, "OBJECT", const_cast<char*>("camera field"), "what the frame shows", &status);
  std::vector<double> planes(levels.size());
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (int p = 0; p < form.planes; ++p) {
    for (std::size_t i = 0; i < pixels; ++i) {
      planes[static_cast<std::size_t>(p) * pixels + i] = std::round(levels[i * form.planes + p] * form.full);
    }
  }
  if (form.tiles) {
    // CFITSIO compresses only samples of the picture's own type: stored values.
    fits_set_bscale(f, 1, 0, &status);
    const auto n = static_cast<LONGLONG>(planes.size());
    auto stored = [&](auto sample, int type) {
      std::vector<decltype(sample)> values(planes.size());
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<decltype(sample)>(planes[i] - form.zero);
      fits_write_img(f, type, 1, n, values.data(), &status);
    };
    if (form.bitpix == BYTE_IMG) stored(std::uint8_t{}, TBYTE);
    if (form.bitpix == SHORT_IMG) stored(short{}, TSHORT);
    if (form.bitpix == LONG_IMG) stored(int{}, TINT);
    if (form.bitpix == FLOAT_IMG) stored(float{}, TFLOAT);
  } else {
    fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
  }
  if (form.checksums) fits_write_chksum(f, &status);
  if (form.extension) {
    long small[2] = {4, 3};
    fits_create_img(f, SHORT_IMG, 2, small, &status);
    std::vector<short> values(12, 7);
    fits_write_img(f, TSHORT, 1, 12, values.data(), &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

const FitsForm kFitsForms[] = {
    {"u8", BYTE_IMG, 1, 0, 255},
    {"i16_bzero", SHORT_IMG, 1, 32768},
    {"i32_bzero", LONG_IMG, 1, 2147483648.0, 4294967295.0},
    {"f32_top_down", FLOAT_IMG, 1, 0, 1, true},
    {"f64_extension", DOUBLE_IMG, 1, 0, 1, false, true},
    {"f32_three_planes", FLOAT_IMG, 3, 0, 1},
    {"i16_three_planes_bzero", SHORT_IMG, 3, 32768},
    {"i16_bzero_bayer", SHORT_IMG, 1, 32768, 65535, false, false, false, false, false, "RGGB"},
    {"f32_top_down_bayer", FLOAT_IMG, 1, 0, 1, true, false, false, false, false, "GBRG"},
    {"i16_after_empty_primary", SHORT_IMG, 1, 32768, 65535, false, true, false, true},
    {"i16_one_plane_cube", SHORT_IMG, 1, 32768, 65535, false, false, false, false, true},
    // Tile-compressed, streamed by rows of tiles: tiles of one row, tiles
    // that do not divide the picture, taller than some bands, three planes.
    {"i16_rice_row_tiles", SHORT_IMG, 1, 32768, 65535, false, false, false, false, false, nullptr, RICE_1, 157, 1},
    {"u8_rice_tiles", BYTE_IMG, 1, 0, 255, false, false, false, false, false, nullptr, RICE_1, 40, 30},
    {"i32_gzip2_tiles", LONG_IMG, 1, 2147483648.0, 4294967295.0, false, false, false, false, false, nullptr, GZIP_2, 50,
     64},
    {"f32_gzip1_tiles", FLOAT_IMG, 1, 0, 1, false, false, false, false, false, nullptr, GZIP_1, 100, 9},
    {"i16_three_planes_rice", SHORT_IMG, 3, 32768, 65535, false, false, false, false, false, nullptr, RICE_1, 64, 5},
    {"i16_hcompress_tiles", SHORT_IMG, 1, 32768, 65535, false, false, false, false, false, nullptr, HCOMPRESS_1, 64,
     20},
};

// One source of the byte-for-byte table: its name and how it is made.
struct SourceCase {
  std::string name, extension;
  std::function<void(const fs::path&, std::int32_t, std::int32_t)> write;
};

std::vector<SourceCase> sourceCases() {
  std::vector<SourceCase> out;
  for (const TiffForm& form : kForms) {
    out.push_back({std::string("tiff_") + form.name, ".tif",
                   [form](const fs::path& p, std::int32_t w, std::int32_t h) { writeSource(p, form, w, h); }});
  }
  for (const FitsForm& form : kFitsForms) {
    out.push_back({std::string("fits_") + form.name, ".fits",
                   [form](const fs::path& p, std::int32_t w, std::int32_t h) { writeFitsSource(p, form, w, h); }});
  }
  for (const PngForm& form : kPngForms) {
    out.push_back({std::string("png_") + form.name, ".png",
                   [form](const fs::path& p, std::int32_t w, std::int32_t h) { writePngSource(p, form, w, h); }});
  }
  return out;
}

struct Step {
  std::int32_t x, y;
};

// Short, long, steep, shallow, and steps whose window outgrows the picture.
const Step kSteps[] = {{5, 3}, {0, 1}, {40, -17}, {100, 0}, {1, 200}, {-3, 8}, {1, 400}};

constexpr std::int32_t kWidth = 157, kHeight = 211;

class StreamedSamples : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("streamed_samples_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "whole");
    fs::create_directories(dir_ / "bands");
    source_ = dir_ / ("sky" + GetParam().extension);
    GetParam().write(source_, kWidth, kHeight);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, source_;
};

TEST_P(StreamedSamples, WritesTheWholePicturePathsBytes) {
  for (const Step step : kSteps) {
    const std::string xText = std::to_string(step.x), yText = std::to_string(step.y);
    // The whole-picture schedule's steps, as the pipeline runs them.
    const CodecEntry& codec = *codecFor(source_.string());
    SamplePicture picture = codec.readSamples(source_);
    runSamplePasses(picture, step.x, step.y, 1, {});
    const std::string wholeResult = resultPathFor(source_.string(), xText, yText, (dir_ / "whole").string(), true);
    codec.writeSamples(wholeResult, picture, sampleHistory(step.x, step.y, 1), source_);
    const Bytes want = fileBytes(wholeResult);
    // Bands smaller than the reach of most steps, and the default size.
    for (const std::int32_t bandRows : {1, 7, 0}) {
      const fs::path result = dir_ / "bands" / fs::path(wholeResult).filename();
      StreamedSampleOptions options;
      options.bandRows = bandRows;
      options.history = sampleHistory(step.x, step.y, 1);
      ASSERT_TRUE(destreak::StreamedSamples::apply(source_, result, step.x, step.y, {}, options));
      EXPECT_TRUE(fileBytes(result) == want)
          << "step (" << step.x << ", " << step.y << "), bands of " << bandRows << " rows: the bytes differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, StreamedSamples, ::testing::ValuesIn(sourceCases()),
                         [](const auto& info) { return info.param.name; });

class StreamedSamplesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("streamed_samples_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// An interlaced PNG's rows come in passes, a FITS header with CHECKSUM
// sums the data written after it, and tiles CFITSIO codes (quantised
// floats here) are compressed from the whole picture: the banded path
// declines them before creating anything.
TEST_F(StreamedSamplesFile, LeavesInterlacedAndChecksummedFilesToTheWholePicturePath) {
  const fs::path interlaced = fs::path(DESTREAK_SOURCE_DIR) / "codecs/fuzz/corpus/png_read/rgb8_interlaced.png";
  EXPECT_FALSE(destreak::StreamedSamples::apply(interlaced, dir_ / "out.png", 5, 3, {}));
  writeFitsSource(dir_ / "summed.fits", {"summed", FLOAT_IMG, 1, 0, 1, false, false, true}, 64, 48);
  EXPECT_FALSE(destreak::StreamedSamples::apply(dir_ / "summed.fits", dir_ / "out.fits", 5, 3, {}));
  const fs::path quantised = fs::path(DESTREAK_SOURCE_DIR) / "codecs/fuzz/corpus/fits_tiles_read/rice_f32_dithered.fits";
  EXPECT_FALSE(destreak::StreamedSamples::apply(quantised, dir_ / "out.fits", 5, 3, {}));
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out.fits"));
}

// A source whose later strips are damaged fails once the band reaches
// them, after the result was started: an earlier file of the result's name
// stays as it was and nothing else is left behind.
TEST_F(StreamedSamplesFile, KeepsTheEarlierResultWhenLaterRowsAreDamaged) {
  const fs::path source = dir_ / "sky.tif";
  writeSource(source, {"damaged", 16, 3, COMPRESSION_LZW, PREDICTOR_NONE, 4}, 120, 300);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> strips;
  {
    TIFF* t = TIFFOpen(source.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint64_t *offsets = nullptr, *counts = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
    for (std::uint32_t s = TIFFNumberOfStrips(t) / 2; s < TIFFNumberOfStrips(t); ++s) strips.emplace_back(offsets[s], counts[s]);
    TIFFClose(t);
  }
  {
    std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, count] : strips) {
      f.seekp(static_cast<std::streamoff>(offset));
      f << std::string(count, '\xff');
    }
  }
  std::ofstream(dir_ / "earlier.tif", std::ios::binary) << "earlier";
  EXPECT_THROW(destreak::StreamedSamples::apply(source, dir_ / "earlier.tif", 5, 3, {}), EInvalidGraphic);
  EXPECT_EQ(fileBytes(dir_ / "earlier.tif"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"earlier.tif", "sky.tif"}));
}

// The header alone decides: a picture far above the planes' limit is
// opened for rows without its pixel memory, and one whose side does not
// fit the picture model is refused with the bands' message.
TEST_F(StreamedSamplesFile, ChecksOnlyWhatTheRowsNeedFromTheHeader) {
  auto withSize = [&](std::uint32_t w, std::uint32_t h, const char* name) {
    const fs::path out = dir_ / name;
    TIFF* o = TIFFOpen(out.c_str(), "w8");  // BigTIFF: a huge picture's offsets
    TIFFSetField(o, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(o, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(o, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(o, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(o, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, 8u);
    // A few bytes of the first strip only: the header is what is under test.
    std::uint8_t strip[64] = {};
    TIFFWriteRawStrip(o, 0, strip, sizeof strip);
    TIFFWriteDirectory(o);
    TIFFClose(o);
    return out;
  };
  const fs::path big = withSize(60000, 60000, "big.tif");
  EXPECT_THROW(readTiffFile(big), EPictureTooLarge);
  const SampleHeader header = openTiffRows(big)->header();
  EXPECT_EQ(header.shape.widthPx, 60000);
  EXPECT_EQ(header.shape.heightPx, 60000);
  const fs::path wide = withSize(3000000000u, 2, "wide.tif");
  try {
    openTiffRows(wide);
    FAIL() << "a side above 2^31 - 1 was opened";
  } catch (const EPictureTooLarge& e) {
    EXPECT_EQ(e.kind(), Msg::BandsTooLarge);
    EXPECT_NE(e.englishMessage().find("3000000000 x 2 pixels"), std::string::npos) << e.englishMessage();
  }
}

}  // namespace
}  // namespace destreak
