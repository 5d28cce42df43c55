// --estimate's banded read of a TIFF gives the whole reader's picture, every
// sample and header value, in every stored form, and the whole reader's
// refusal for a damaged file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/registry.h"
#include "pipeline/banded_read.h"
#include "platform/errors.h"
#include "tiff_fixture.h"

namespace destreak::pipeline {
namespace {

namespace fs = std::filesystem;

// Each parameter is one stored form of a TIFF. A test writes its own file in that form, then reads
// it through both readers.
class BandedRead : public ::testing::TestWithParam<testing::TiffForm> {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("banded_read_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A trailed linear camera frame in the form, levels on [0, 1].
  std::string writeField(const testing::TiffForm& form) {
    stars::testing::CameraSetup setup;
    setup.widthPx = 1100;  // bands of 256 rows end inside strips and tiles
    setup.heightPx = 900;
    setup.trailPx = 7;
    setup.trailAngleDeg = 30;
    stars::testing::DeepRecording recording;
    recording.channels = form.channels;
    // The 16-bit forms record whole numbers; the 32-bit float form keeps fractions.
    recording.whole = form.bits != 32;
    const stars::testing::DeepCameraField field = stars::testing::makeDeepCameraField(setup, recording);
    std::vector<double> levels(field.values.size());
    // The fixture writer takes levels as fractions of full scale, whatever the sample type.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = field.values[i] / recording.fullScale;
    const std::string path = (dir_ / (std::string(form.name) + ".tif")).string();
    testing::writeTiffFixture(path, form, setup.widthPx, setup.heightPx, levels);
    return path;
  }

  fs::path dir_;
};

TEST_P(BandedRead, GivesTheWholeReadersPicture) {
  const std::string path = writeField(GetParam());
  const CodecEntry& codec = *codecFor(path);
  const SamplePicture whole = codec.readSamples(path);
  // One whole read serves as the reference for both thread counts, so the banded result may not
  // depend on how the work is shared.
  for (const int threads : {1, 4}) {
    const SamplePicture banded = readSamplesInBands(codec, path, threads);
    // This must stop the test on a mismatch, because memcmp below reads whole.dataBytes() bytes
    // from both buffers.
    ASSERT_EQ(banded.dataBytes(), whole.dataBytes());
    EXPECT_EQ(std::memcmp(banded.data(), whole.data(), whole.dataBytes()), 0) << threads << " threads";
    EXPECT_EQ(banded.shape().widthPx, whole.shape().widthPx);
    EXPECT_EQ(banded.shape().heightPx, whole.shape().heightPx);
    EXPECT_EQ(banded.shape().channels, whole.shape().channels);
    EXPECT_EQ(banded.shape().planar, whole.shape().planar);
    EXPECT_EQ(banded.shape().kind, whole.shape().kind);
    // Equal bytes can still stand for other physical values, so the scale, zero and blank settings
    // are compared as well.
    EXPECT_EQ(banded.scale, whole.scale);
    EXPECT_EQ(banded.zero, whole.zero);
    EXPECT_EQ(banded.fullScale, whole.fullScale);
    EXPECT_EQ(banded.hasBlank, whole.hasBlank);
    EXPECT_EQ(banded.layout().rowStride, whole.layout().rowStride);
  }

  // Cut short inside its samples: the whole reader's own refusal.
  fs::resize_file(path, fs::file_size(path) * 2 / 3);
  // Each message stays empty unless its reader throws.
  std::string wholeSays, bandedSays;
  try {
    (void)codec.readSamples(path);
  } catch (const Exception& e) {
    wholeSays = e.englishMessage();
  }
  try {
    (void)readSamplesInBands(codec, path, 4);
  } catch (const Exception& e) {
    bandedSays = e.englishMessage();
  }
  // Without this check, two readers that both accepted the cut file would leave two empty strings,
  // and the comparison below would pass.
  EXPECT_FALSE(wholeSays.empty());
  EXPECT_EQ(bandedSays, wholeSays);
}

// The 300-row strips make bands of 256 rows end inside a strip: row 256 falls in the first, row
// 512 in the second. With 128 x 128 tiles, neither 1100 columns nor 900 rows divide evenly, so the
// last tiles are only partly filled. The form's name becomes the test's name as well as the
// file's, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, BandedRead,
    ::testing::Values(testing::TiffForm{"rgb16_strips", 16, 3},
                      testing::TiffForm{"rgb16_lzw_tall_strips", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 300},
                      testing::TiffForm{"grey16_tiles", 16, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 0, 128, 128},
                      testing::TiffForm{"rgb16_planar_big_endian", 16, 3, COMPRESSION_NONE, PREDICTOR_NONE, 64, 0, 0,
                                        true, false, true},
                      testing::TiffForm{"float_bottom_up", 32, 1, COMPRESSION_NONE, PREDICTOR_NONE, 8, 0, 0, false,
                                        true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak::pipeline
