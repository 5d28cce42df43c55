// The result's path for every format from the one naming function: the
// window's rule for BMP (four characters cut, ".bmp" added), the source's
// own extension kept for TIFF, PNG and FITS, and the output folder joined
// the same way for both.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/result_name.h"

namespace destreak {
namespace {

TEST(ResultPath, NamesEachFormatByItsRuleBesideTheSourceOrInTheFolder) {
  struct Row {
    const char* fileName;
    const char* folder;
    bool keepExtension;
    const char* want;
  };
  const std::vector<Row> rows = {
      {"/sky/m42.bmp", "", false, "/sky/m42o5_-3.bmp"},
      {"/sky/m42.BMP", "/out", false, "/out/m42o5_-3.bmp"},
      {"/sky/m42.bmp", "/out/", false, "/out/m42o5_-3.bmp"},
      {"/sky/m42.TIFF", "", true, "/sky/m42o5_-3.TIFF"},
      {"/sky/m42.fits", "/out", true, "/out/m42o5_-3.fits"},
      {"/sky/m.42.png", "/out/", true, "/out/m.42o5_-3.png"},
      {"/sky.d/m42.fts", "", true, "/sky.d/m42o5_-3.fts"},
      {"/sky.d/m42", "", true, "/sky.d/m42o5_-3"},  // a dot in a folder is no extension
      {"m42.", "", true, "m42o5_-3."},
      {"/sky/m42.fits.fz", "/out", true, "/out/m42o5_-3.fits.fz"},  // fpack's double extension kept whole
      {"/sky/m42.FIT.FZ", "", true, "/sky/m42o5_-3.FIT.FZ"},
      {"/sky/m42.fz", "", true, "/sky/m42o5_-3.fz"},
      {"/sky/m42.tif.fz", "", true, "/sky/m42.tifo5_-3.fz"},  // only a FITS name pairs with .fz
  };
  for (const Row& row : rows) {
    EXPECT_EQ(resultPathFor(row.fileName, "5", "-3", row.folder, row.keepExtension), row.want)
        << row.fileName << " in \"" << row.folder << '"';
  }
}

}  // namespace
}  // namespace destreak
