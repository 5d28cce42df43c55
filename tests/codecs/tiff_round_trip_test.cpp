// Every stored form of TIFF written back and read again gives the samples
// that were read; and the floating-point predictor's strips, undone here by
// hand with zlib as TIFF Technical Note 3 defines the predictor (not through
// libtiff's), hold the picture's floats in either byte order. libtiff 4.5's
// own encoder writes that predictor's samples byte-swapped in a big-endian
// file on a little-endian host, so a byte-for-byte comparison of two of our
// own paths cannot see the fault; reading back can.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/tiff_codec.h"
#include "tests/codecs/tiff_sky.h"
#include "tests/codecs/scratch_folder.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

using Form = testing::TiffForm;

const Form kForms[] = {
    {"grey8_none", 8, 1, COMPRESSION_NONE, PREDICTOR_NONE, 5},
    {"rgb16_lzw_predictor_bigendian", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 7, 0, 0, true},
    {"rgba8_packbits", 8, 4, COMPRESSION_PACKBITS, PREDICTOR_NONE, 9},
    {"float_rgb_deflate_fp_predictor", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 6},
    {"float_rgb_deflate_fp_predictor_bigendian", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 6, 0, 0, true},
    {"float_grey_lzw_fp_predictor_bigendian", 32, 1, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, 11, 0, 0, true},
    {"float_rgb_planes_deflate_fp_predictor_bigendian", 32, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 8,
     0, 0, true, false, true},
    {"float_grey_tiles_deflate_fp_predictor_bigendian", 32, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 0,
     32, 16, true},
    {"float_rgb_tiles_lzw_fp_predictor_bigendian", 32, 3, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, 0, 48, 32, true},
    {"float_grey_none_bigendian", 32, 1, COMPRESSION_NONE, PREDICTOR_NONE, 13, 0, 0, true},
    {"int32_grey_deflate_predictor_bigendian", 32, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 6, 0, 0, true,
     false, false, SAMPLEFORMAT_INT},
    {"uint32_rgb_zstd_predictor", 32, 3, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 5, 0, 0, false, false, false,
     SAMPLEFORMAT_UINT},
    {"uint32_rgb_planes_tiles_lzw", 32, 3, COMPRESSION_LZW, PREDICTOR_NONE, 0, 32, 16, false, false, true,
     SAMPLEFORMAT_UINT},
    {"double_rgb_deflate_fp_predictor_bigendian", 64, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 6, 0, 0,
     true},
    {"double_grey_zstd_fp_predictor", 64, 1, COMPRESSION_ZSTD, PREDICTOR_FLOATINGPOINT, 9},
    {"float_grey_tiles_zstd_fp_predictor_bigendian", 32, 1, COMPRESSION_ZSTD, PREDICTOR_FLOATINGPOINT, 0, 32, 16, true},
};

constexpr std::int32_t kWidth = 157, kHeight = 61;

// A trailed camera field on a faint sky.
void writeSource(const fs::path& path, const Form& form) {
  stars::testing::CameraSetup setup;
  setup.widthPx = kWidth;
  setup.heightPx = kHeight;
  setup.stars = 12;
  setup.trailPx = 7;
  setup.trailAngleDeg = 20;
  testing::writeTiffSky(path, form, setup, 7);
}

// The floats of strip `strip` (of `rows` rows, `perRow` samples a row) of
// a Deflate file with the floating-point predictor: each row's bytes are
// the differences of the row's samples split into byte planes, most
// significant first, in either byte order of the file.
std::vector<float> undoFloatPredictor(TIFF* t, std::uint32_t strip, std::uint32_t rows, std::size_t perRow,
                                      std::size_t stride) {
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(TIFFRawStripSize(t, strip)));
  EXPECT_EQ(TIFFReadRawStrip(t, strip, packed.data(), static_cast<tmsize_t>(packed.size())),
            static_cast<tmsize_t>(packed.size()));
  std::vector<std::uint8_t> bytes(rows * perRow * 4);
  uLongf size = static_cast<uLongf>(bytes.size());
  EXPECT_EQ(uncompress(bytes.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
  EXPECT_EQ(size, bytes.size());
  std::vector<float> out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* row = bytes.data() + r * perRow * 4;
    for (std::size_t i = stride; i < perRow * 4; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
    for (std::size_t s = 0; s < perRow; ++s) {
      const std::uint32_t bits = std::uint32_t{row[s]} << 24 | std::uint32_t{row[perRow + s]} << 16 |
                                 std::uint32_t{row[2 * perRow + s]} << 8 | row[3 * perRow + s];
      float f = 0;
      std::memcpy(&f, &bits, 4);
      out.push_back(f);
    }
  }
  return out;
}

class TiffRoundTrip : public ::testing::TestWithParam<Form> {
 protected:
  testing::ScratchFolder scratch_{"tiff_round_trip"};
  const fs::path& dir_ = scratch_.path();
};

TEST_P(TiffRoundTrip, WrittenSamplesReadBackAsTheyWere) {
  const Form& form = GetParam();
  const fs::path source = dir_ / "sky.tif", result = dir_ / "sky_result.tif";
  writeSource(source, form);
  const SamplePicture picture = readTiffFile(source.string());
  writeTiffFile(result.string(), picture);
  const SamplePicture back = readTiffFile(result.string());
  const SampleShape& shape = picture.shape();
  ASSERT_EQ(back.shape().widthPx, shape.widthPx);
  ASSERT_EQ(back.shape().heightPx, shape.heightPx);
  ASSERT_EQ(back.shape().channels, shape.channels);
  const std::int32_t planes = shape.planar ? shape.channels : 1;
  const std::size_t rowBytes = headerOf(picture).rowBytes();
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < shape.heightPx; ++r) {
      ASSERT_EQ(std::memcmp(back.storedRow(p, r), picture.storedRow(p, r), rowBytes), 0)
          << "plane " << p << ", row " << r << " differs once written and read back";
    }
  }
  if (form.predictor != PREDICTOR_FLOATINGPOINT || form.compression != COMPRESSION_ADOBE_DEFLATE || form.tileWidth ||
      form.bits != 32) {
    return;
  }
  TIFF* t = TIFFOpen(result.c_str(), "r");
  ASSERT_NE(t, nullptr);
  const std::size_t perRow = rowBytes / 4, stride = static_cast<std::size_t>(shape.planar ? 1 : shape.channels);
  const std::uint32_t stripsPerPlane = (kHeight + form.rowsPerStrip - 1) / form.rowsPerStrip;
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
      const std::uint32_t first = s * form.rowsPerStrip, rows = std::min(form.rowsPerStrip, kHeight - first);
      const std::vector<float> floats = undoFloatPredictor(t, static_cast<std::uint32_t>(p) * stripsPerPlane + s, rows, perRow, stride);
      for (std::uint32_t r = 0; r < rows; ++r) {
        // Bits, not values: a byte-swapped source may hold NaNs.
        ASSERT_EQ(std::memcmp(floats.data() + r * perRow, picture.storedRow(p, static_cast<std::int32_t>(first + r)),
                              rowBytes),
                  0)
            << "plane " << p << ", row " << first + r << ": the strip's floats are not the picture's";
      }
    }
  }
  TIFFClose(t);
}

INSTANTIATE_TEST_SUITE_P(Forms, TiffRoundTrip, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak
