// The sky's arcseconds a pixel from a TIFF's EXIF directory: the focal
// length over the pixel's size, which FocalPlaneXResolution gives in pixels
// per FocalPlaneResolutionUnit (inch when the unit is absent); both readers
// (the whole picture and the rows) give the same, and a missing or
// meaningless value gives none rather than a wrong scale.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "tests/codecs/tiff_fixture.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

struct Optics {
  const char* name;
  double focalMm;      // 0: no FocalLength tag
  double perUnit;      // FocalPlaneXResolution; 0: no tag
  std::uint16_t unit;  // FocalPlaneResolutionUnit; 0: no tag
  double wantArcsec;
};

void PrintTo(const Optics& o, std::ostream* os) { *os << o.name; }

// A 3.76 um pixel behind 530 mm: 206264.806 * 0.00376 / 530.
constexpr double kScale = 1.463350;

void writeWithOptics(const fs::path& path, const Optics& o) {
  const testing::TiffForm form{"grey16", 16, 1};
  testing::writeTiffFixture(path, form, 16, 12, std::vector<double>(16 * 12, 0.25));
  testing::addExifDirectory(path, [&](TIFF* t) {
    TIFFSetField(t, EXIFTAG_EXPOSURETIME, 30.0);
    if (o.focalMm > 0) TIFFSetField(t, EXIFTAG_FOCALLENGTH, o.focalMm);
    if (o.perUnit > 0) TIFFSetField(t, EXIFTAG_FOCALPLANEXRESOLUTION, o.perUnit);
    if (o.unit > 0) TIFFSetField(t, EXIFTAG_FOCALPLANERESOLUTIONUNIT, o.unit);
  });
}

class TiffOptics : public ::testing::TestWithParam<Optics> {};

TEST_P(TiffOptics, GiveThePixelScale) {
  const fs::path path = fs::temp_directory_path() / ("destreak_tiff_optics_" + std::to_string(::getpid()) + "_" +
                                                     GetParam().name + ".tif");
  writeWithOptics(path, GetParam());
  EXPECT_NEAR(readTiffFile(path.string()).pixelScaleArcsec, GetParam().wantArcsec, 1e-4) << "whole picture";
  EXPECT_NEAR(openTiffRows(path.string())->header().pixelScaleArcsec, GetParam().wantArcsec, 1e-4) << "rows";
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Exif, TiffOptics,
                         ::testing::Values(Optics{"millimetres", 530, 1000 / 3.76, 4, kScale},
                                           Optics{"centimetres", 530, 10000 / 3.76, 3, kScale},
                                           Optics{"inches", 530, 25400 / 3.76, 2, kScale},
                                           Optics{"inchesUnsaid", 530, 25400 / 3.76, 0, kScale},
                                           Optics{"micrometres", 530, 1 / 3.76, 5, kScale},
                                           Optics{"noFocalLength", 0, 1000 / 3.76, 4, 0},
                                           Optics{"noResolution", 530, 0, 4, 0},
                                           Optics{"noUnitToSpeakOf", 530, 1000 / 3.76, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace destreak
