// A raw colour frame's filter pattern as the FITS and TIFF codecs read it
// from the header: BAYERPAT or COLORTYP, placed by XBAYROFF, YBAYROFF and
// ROWORDER (the pattern describes the data array from its first row,
// unless ROWORDER = 'BOTTOM-UP'); TIFF's photometric CFA or TIFF/EP tags,
// from the first stored row whatever the orientation; patterns that are
// not 2 x 2 Bayer refused, by name; the header written back as it was.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/fits_codec.h"
#include "codecs/tiff_codec.h"
#include "platform/errors.h"
#include "tests/codecs/fits_fixture.h"

namespace destreak {
namespace {

using testing::card;
using testing::fitsFile;

std::vector<std::uint8_t> mosaicFits(int heightPx, const std::vector<std::string>& extra, int planes = 1) {
  std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", planes > 1 ? "3" : "2"),
                                    card("NAXIS1", "6"), card("NAXIS2", std::to_string(heightPx))};
  if (planes > 1) cards.push_back(card("NAXIS3", std::to_string(planes)));
  cards.insert(cards.end(), extra.begin(), extra.end());
  return fitsFile(cards, static_cast<std::size_t>(6 * heightPx * planes * 2));
}

struct PhaseCase {
  const char* name;
  int heightPx;
  std::vector<std::string> cards;
  const char* seenFromTopLeft;  // CfaPattern::name(): the colours of the picture's top-left 2 x 2 pixels
};

TEST(CfaHeader, FitsPatternIsPlacedByOffsetsAndRowOrder) {
  const std::string top = card("ROWORDER", "'TOP-DOWN'"), bottom = card("ROWORDER", "'BOTTOM-UP'");
  const std::string rggb = card("BAYERPAT", "'RGGB'");
  const std::vector<PhaseCase> cases = {
      // Stored top row first: the pattern as written.
      {"top-down", 4, {rggb, top}, "RGGB"},
      {"top-down XBAYROFF 1", 4, {rggb, top, card("XBAYROFF", "1")}, "GRBG"},
      {"top-down YBAYROFF 1", 4, {rggb, top, card("YBAYROFF", "1")}, "GBRG"},
      {"top-down both offsets 3, -1", 4, {rggb, top, card("XBAYROFF", "3"), card("YBAYROFF", "-1")}, "BGGR"},
      // No ROWORDER: the picture's top row is the last stored one, the
      // pattern still starts at the first: an even height shifts the phase.
      {"no ROWORDER, even height", 4, {rggb}, "GBRG"},
      {"no ROWORDER, odd height", 5, {rggb}, "RGGB"},
      // BOTTOM-UP: the pattern was written for the rows as shown.
      {"BOTTOM-UP, even height", 4, {rggb, bottom}, "RGGB"},
      {"BOTTOM-UP, YBAYROFF 1", 4, {rggb, bottom, card("YBAYROFF", "1")}, "GBRG"},
      {"COLORTYP", 4, {card("COLORTYP", "'BGGR'"), top}, "BGGR"},
      {"lower case, padded", 4, {card("BAYERPAT", "'grbg    '"), top}, "GRBG"},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = mosaicFits(c.heightPx, c.cards);
    const SamplePicture picture = readFitsBytes(bytes.data(), bytes.size(), "raw.fits");
    ASSERT_TRUE(picture.shape().cfa.isMosaic());
    EXPECT_EQ(picture.shape().cfa.name(), c.seenFromTopLeft);
    // The result keeps the cards, so it reads back as the same mosaic.
    const ByteBuffer written = encodeFits(picture, "out.fits", "destreak-cli 0.2: test");
    const SamplePicture again = readFitsBytes(written.data(), written.size(), "out.fits");
    EXPECT_EQ(again.shape().cfa, picture.shape().cfa);
  }
}

TEST(CfaHeader, FitsWithoutAPatternIsGrey) {
  for (const std::string& extra : {card("COLORTYP", "'MONO'"), card("COLORTYP", "'RGB'"), card("XBAYROFF", "1")}) {
    const std::vector<std::uint8_t> bytes = mosaicFits(4, {extra});
    EXPECT_FALSE(readFitsBytes(bytes.data(), bytes.size(), "f.fits").shape().cfa.isMosaic()) << extra;
  }
}

TEST(CfaHeader, PatternsNotReadAreRefusedByName) {
  struct Refused {
    std::vector<std::string> cards;
    int planes;
    const char* english;
  };
  const std::string tail = ", which Destreak cannot split into its colours (only the 2 x 2 Bayer patterns RGGB, BGGR, "
                           "GRBG and GBRG are read)";
  const std::vector<Refused> cases = {
      {{card("BAYERPAT", "'CYGM'")}, 1, "Cannot read f.fits: the FITS file is a raw colour mosaic of pattern 'CYGM'"},
      {{card("BAYERPAT", "'XTRANS'")}, 1, "Cannot read f.fits: the FITS file is a raw colour mosaic of pattern 'XTRANS'"},
      {{card("BAYERPAT", "'RGGBRG'")}, 1, "Cannot read f.fits: the FITS file is a raw colour mosaic of pattern 'RGGBRG'"},
      {{card("BAYERPAT", "T")}, 1, "Cannot read f.fits: the FITS file is a raw colour mosaic of pattern 'T'"},
      {{card("COLORTYP", "'GRBGCMY'")}, 1, "Cannot read f.fits: the FITS file is a raw colour mosaic of pattern 'GRBGCMY'"},
      {{card("BAYERPAT", "'RGGB'")}, 3,
       "Cannot read f.fits: FITS files with a filter pattern ('RGGB') on colour planes are not supported"},
  };
  for (const Refused& c : cases) {
    const std::vector<std::uint8_t> bytes = mosaicFits(4, c.cards, c.planes);
    try {
      readFitsBytes(bytes.data(), bytes.size(), "f.fits");
      ADD_FAILURE() << c.english;
    } catch (const EInvalidGraphic& e) {
      const std::string want = c.planes == 1 ? c.english + tail : c.english;
      EXPECT_EQ(e.englishMessage(), want);
      if (c.planes == 1) {
        EXPECT_EQ(e.kind(), Msg::CfaPatternUnknown);
      }
    }
  }
}

struct TiffCfa {
  const char* name;
  std::uint16_t photometric, orientation;
  int heightPx;
  std::vector<std::uint8_t> pattern;  // TIFF/EP colour codes, 2 x 2; none: no pattern tags
  const char* seenFromTopLeft;        // or the refusal's pattern text
};

// A 16-bit grey 6 x H TIFF with these tags, as libtiff writes it.
std::string writeCfaTiff(const std::filesystem::path& path, const TiffCfa& c) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return "cannot create";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 6u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(c.heightPx));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  if (!c.pattern.empty()) {
    const std::uint16_t dims[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, static_cast<int>(c.pattern.size()), c.pattern.data());
  }
  std::vector<std::uint16_t> row(6);
  for (int r = 0; r < c.heightPx; ++r) {
    for (int x = 0; x < 6; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(1000 * r + x);
    TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(r), 0);
  }
  TIFFClose(t);
  return "";
}

TEST(CfaHeader, TiffPatternStartsAtTheFirstStoredRow) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("cfa_header_" + std::to_string(::getpid()) + ".tif");
  const std::vector<TiffCfa> cases = {
      {"CFA, top-left", PHOTOMETRIC_CFA, ORIENTATION_TOPLEFT, 4, {0, 1, 1, 2}, "RGGB"},
      {"CFA, bottom-left, even height", PHOTOMETRIC_CFA, ORIENTATION_BOTLEFT, 4, {0, 1, 1, 2}, "GBRG"},
      {"CFA, bottom-left, odd height", PHOTOMETRIC_CFA, ORIENTATION_BOTLEFT, 5, {0, 1, 1, 2}, "RGGB"},
      {"grey with TIFF/EP tags", PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPLEFT, 4, {2, 1, 1, 0}, "BGGR"},
      {"CFA without a pattern", PHOTOMETRIC_CFA, ORIENTATION_TOPLEFT, 4, {}, "0 x 0 ''"},
      {"CYGM", PHOTOMETRIC_CFA, ORIENTATION_TOPLEFT, 4, {3, 5, 1, 4}, "2 x 2 'CYGM'"},
  };
  for (const TiffCfa& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(writeCfaTiff(path, c), "");
    const bool refused = c.seenFromTopLeft[0] < 'A';
    if (refused) {
      try {
        readTiffFile(path.string());
        ADD_FAILURE() << "read";
      } catch (const EInvalidGraphic& e) {
        EXPECT_NE(e.englishMessage().find(std::string("raw colour mosaic of pattern ") + c.seenFromTopLeft),
                  std::string::npos)
            << e.englishMessage();
      }
      continue;
    }
    const SamplePicture picture = readTiffFile(path.string());
    EXPECT_EQ(picture.shape().cfa.name(), c.seenFromTopLeft);
    const ByteBuffer written = encodeTiff(picture, "out.tif");
    EXPECT_EQ(readTiffBytes(written.data(), written.size(), "out.tif").shape().cfa, picture.shape().cfa);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace destreak
