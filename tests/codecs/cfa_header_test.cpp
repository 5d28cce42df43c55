// A raw colour frame's filter pattern as the FITS codec reads it from the
// header: BAYERPAT or COLORTYP, placed by XBAYROFF, YBAYROFF and ROWORDER
// (the pattern describes the data array from its first row, unless
// ROWORDER = 'BOTTOM-UP'); patterns that are not 2 x 2 Bayer refused, by
// name; the cards written back as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/fits_codec.h"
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

}  // namespace
}  // namespace destreak
