// TIFF strips and tiles are decoded and encoded on the workers, each worker
// on a libtiff handle of its own. What comes out must be what one handle
// alone gives: the tiles written are the very bytes libtiff's own
// TIFFWriteEncodedTile writes; and a file damaged in a chunk in the middle
// reads, or fails with the message, exactly as one handle reading the
// chunks in order does (the reference here is libtiff itself, read in
// order with its first error kept).
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "platform/errors.h"
#include "tests/codecs/scratch_folder.h"
#include "tests/codecs/tiff_sky.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using Form = testing::TiffForm;

// Wide enough for several tiles across, long enough for many strips.
constexpr std::int32_t kWidth = 301, kHeight = 203;

const Form kTiledForms[] = {
    {"rgb16_tiles_deflate_predictor", 16, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 0, 64, 48},
    {"grey16_tiles_lzw_bigendian", 16, 1, COMPRESSION_LZW, PREDICTOR_NONE, 0, 96, 32, true},
    {"float_rgb_planes_tiles_deflate_fp_predictor", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 0, 48,
     64, false, false, true},
    {"rgb8_tiles_packbits", 8, 3, COMPRESSION_PACKBITS, PREDICTOR_NONE, 0, 128, 16},
    {"grey16_tiles_zstd_predictor", 16, 1, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 0, 32, 32},
};

const Form kDamageForms[] = {
    {"rgb16_lzw_predictor_rows1", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 1},
    {"rgb16_deflate_predictor_rows8", 16, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8},
    {"grey16_tiles_deflate", 16, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 0, 64, 32},
    {"rgb8_packbits_rows5", 8, 3, COMPRESSION_PACKBITS, PREDICTOR_NONE, 5},
};

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void putBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A trailed star field on a faint, noisy sky.
void writeSource(const fs::path& path, const Form& form) {
  stars::testing::CameraSetup setup;
  setup.widthPx = kWidth;
  setup.heightPx = kHeight;
  setup.stars = 30;
  setup.trailPx = 9;
  setup.trailAngleDeg = 25;
  testing::writeTiffSky(path, form, setup, 11);
}

class TiffWorkersTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_{"tiff_workers"};
  const fs::path& dir_ = scratch_.path();
};

// Every raw strip or tile of an open file, in index order.
std::vector<std::vector<std::uint8_t>> rawChunks(const fs::path& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  std::vector<std::vector<std::uint8_t>> out;
  if (!t) return out;
  const bool tiled = TIFFIsTiled(t);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const std::uint64_t* counts = nullptr;
  EXPECT_TRUE(TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
  for (std::uint32_t i = 0; i < count && counts; ++i) {
    const auto size = static_cast<tmsize_t>(counts[i]);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<tmsize_t>(size, 0)));
    const tmsize_t got = tiled ? TIFFReadRawTile(t, i, bytes.data(), size) : TIFFReadRawStrip(t, i, bytes.data(), size);
    EXPECT_EQ(got, size) << "chunk " << i;
    out.push_back(std::move(bytes));
  }
  TIFFClose(t);
  return out;
}

class TiledWrite : public TiffWorkersTest, public ::testing::WithParamInterface<Form> {};

// The fixture's tiles were written by TIFFWriteTile, whole; ours, encoded
// on the workers and written raw, must be the same bytes, whether the
// picture is written whole or streamed in bands that cut rows of tiles.
TEST_P(TiledWrite, TilesAreLibtiffsOwnBytes) {
  const fs::path source = dir_ / "sky.tif", whole = dir_ / "whole.tif", banded = dir_ / "banded.tif";
  writeSource(source, GetParam());
  const SamplePicture picture = readTiffFile(source.string());
  writeTiffFile(whole.string(), picture);
  const auto want = rawChunks(source);
  ASSERT_GT(want.size(), 4u);
  EXPECT_TRUE(rawChunks(whole) == want) << "the tiles written whole differ from libtiff's";

  const SampleHeader header = headerOf(picture);
  auto writer = createTiffRows(banded.string(), header);
  const std::int32_t planes = header.shape.planar ? header.shape.channels : 1;
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t row = 0; row < kHeight; row += 37) {
      writer->writeRows(p, row, std::min(37, kHeight - row), picture.storedRow(p, row));
    }
  }
  writer->commit();
  EXPECT_TRUE(fileBytes(banded) == fileBytes(whole)) << "the banded write differs from the whole one";
}

INSTANTIATE_TEST_SUITE_P(Forms, TiledWrite, ::testing::ValuesIn(kTiledForms),
                         [](const auto& info) { return std::string(info.param.name); });

// What one libtiff handle gives reading every chunk of `path` in order: the
// samples, or the first error it reported when a chunk came back short.
struct OneHandleRead {
  std::optional<std::string> firstError;
  bool failed = false;
  std::vector<std::uint8_t> samples;
};

int keepFirstError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* read = static_cast<OneHandleRead*>(user);
  if (!read->firstError) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    read->firstError = module && *module ? std::string(module) + ": " + text : text;
  }
  return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

OneHandleRead readInOrder(const fs::path& path) {
  OneHandleRead read;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &read);
  TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
  TIFF* t = TIFFOpenExt(path.c_str(), "rcm", options);
  TIFFOpenOptionsFree(options);
  if (!t) {
    read.failed = true;
    return read;
  }
  const bool tiled = TIFFIsTiled(t);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  const tmsize_t size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(size));
  for (std::uint32_t i = 0; i < count && !read.failed; ++i) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(t, i, chunk.data(), size)
                               : TIFFReadEncodedStrip(t, i, chunk.data(), size);
    read.failed = got < 0 || (tiled && got != size);
    if (got > 0) read.samples.insert(read.samples.end(), chunk.begin(), chunk.begin() + got);
  }
  TIFFClose(t);
  return read;
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + e.message();
  }
  return {};
}

class DamagedChunk : public TiffWorkersTest, public ::testing::WithParamInterface<Form> {};

// A chunk in the middle overwritten with noise or zeroed at its start:
// refused naming libtiff's first error when one handle reading in order is
// refused, never a partial picture; and a file that one handle reads reads
// the same here.
TEST_P(DamagedChunk, FailsAsOneHandleReadingInOrder) {
  const fs::path source = dir_ / "sky.tif", damaged = dir_ / "damaged.tif";
  writeSource(source, GetParam());
  const std::vector<std::uint8_t> whole = fileBytes(source);
  std::uint64_t middle = 0, middleBytes = 0;
  {
    TIFF* t = TIFFOpen(source.c_str(), "r");
    ASSERT_NE(t, nullptr);
    const std::uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFIsTiled(t) ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(t, TIFFIsTiled(t) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
    middle = offsets[n / 2];
    middleBytes = counts[n / 2];
    TIFFClose(t);
  }
  struct Damage {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
  };
  const Damage damages[] = {
      {"noise over the middle chunk",
       [&] {
         std::vector<std::uint8_t> bytes = whole;
         std::mt19937 random(5);
         for (std::uint64_t i = middleBytes / 4; i < middleBytes; ++i) bytes[middle + i] = static_cast<std::uint8_t>(random());
         return bytes;
       }},
      {"the middle chunk's start zeroed",
       [&] {
         std::vector<std::uint8_t> bytes = whole;
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), std::min<std::uint64_t>(middleBytes, 8), 0);
         return bytes;
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    putBytes(damaged, damage.make());
    const OneHandleRead reference = readInOrder(damaged);
    std::optional<SamplePicture> got;
    const std::string error = errorOf([&] { got = readTiffFile(damaged.string()); });
    if (reference.failed) {
      ASSERT_TRUE(reference.firstError.has_value());
      EXPECT_EQ(error.rfind("EInvalidGraphic: Cannot read " + damaged.string() + ": the TIFF file is damaged or cut short (" +
                                *reference.firstError + ")",
                            0),
                0u)
          << error;
    } else if (error.empty()) {
      // Read by both (PackBits takes most bytes as runs): the samples are
      // what one handle decodes, strip after strip.
      ASSERT_TRUE(got.has_value());
      if (!GetParam().tileWidth) {
        const std::size_t bytes = headerOf(*got).rowBytes() * kHeight;
        ASSERT_EQ(reference.samples.size(), bytes);
        EXPECT_EQ(std::memcmp(got->storedRow(0, 0), reference.samples.data(), bytes), 0);
      }
    } else {
      ADD_FAILURE() << "one handle reads the file, ours refuses it: " << error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DamagedChunk, ::testing::ValuesIn(kDamageForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak
