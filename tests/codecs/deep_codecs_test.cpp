// The TIFF, PNG and FITS codecs on their own: every seed file (small
// pictures of each form, made by independent tools) reads, writes and reads
// back exactly; damaged, cut-short and unsupported files fail with the
// message that names them, before any pixel memory is taken, and nothing
// is ever printed by the libraries.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "codecs/fits_codec.h"
#include "codecs/png_codec.h"
#include "codecs/tiff_codec.h"
#include "tests/codecs/fits_fixture.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One codec behind a common set of calls, so a test can loop over all three. read gets the bytes
// plus the name that messages should give; readFile takes a path; encode fixes the output name
// itself.
struct Format {
  const char* name;  // as messages spell it
  const char* folder;
  const char* extension;
  std::function<SamplePicture(const Bytes&, const std::string&)> read;
  std::function<SamplePicture(const std::string&)> readFile;
  std::function<ByteBuffer(const SamplePicture&)> encode;
};

// Other tests pick a format by its position here: 0 is TIFF, 1 is PNG and 2 is FITS, so a new
// entry belongs at the end.
const std::vector<Format>& formats() {
  static const std::vector<Format> list = {
      {"TIFF", "tiff_read", ".tif", [](const Bytes& b, const std::string& n) { return readTiffBytes(b.data(), b.size(), n); },
       readTiffFile, [](const SamplePicture& p) { return encodeTiff(p, "out.tif"); }},
      {"PNG", "png_read", ".png", [](const Bytes& b, const std::string& n) { return readPngBytes(b.data(), b.size(), n); },
       readPngFile, [](const SamplePicture& p) { return encodePng(p, "out.png"); }},
      {"FITS", "fits_read", ".fits", [](const Bytes& b, const std::string& n) { return readFitsBytes(b.data(), b.size(), n); },
       readFitsFile, [](const SamplePicture& p) { return encodeFits(p, "out.fits", "destreak-cli 0.2: test"); }},
  };
  return list;
}

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> seeds(const Format& f) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(DESTREAK_SOURCE_DIR) / "codecs/fuzz/corpus" / f.folder)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Samples are compared as bytes, so a NaN equals the same NaN and 0.0 differs from -0.0. The sizes
// are compared before the memcmp, which would otherwise read past the shorter picture. Blank mark,
// full scale and pixel scale take no part.
bool samePicture(const SamplePicture& a, const SamplePicture& b) {
  const SampleShape &x = a.shape(), &y = b.shape();
  return x.kind == y.kind && x.widthPx == y.widthPx && x.heightPx == y.heightPx && x.channels == y.channels &&
         x.colourChannels == y.colourChannels && x.planar == y.planar && x.bottomUp == y.bottomUp && x.cfa == y.cfa &&
         a.scale == b.scale && a.zero == b.zero && a.dataBytes() == b.dataBytes() &&
         std::memcmp(a.data(), b.data(), a.dataBytes()) == 0;
}

// "<class>: <message>" of what `f` throws, or "".
std::string errorOf(const std::function<void()>& f) {
  // Only Exception is turned into text; anything else passes through to the caller. Since "" means
  // nothing was thrown, callers can tell success from failure.
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + e.message();
  }
  return "";
}

// Captures what is written on file descriptor 2 while `f` runs.
std::string stderrOf(const std::function<void()>& f) {
  // Text still buffered from before must reach the real stderr first, or it would count as output
  // of f.
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  // Redirects the descriptor rather than the stderr stream, so output that a C library writes
  // straight to descriptor 2 is caught as well.
  const int saved = ::dup(2);
  ::dup2(fileno(capture), 2);
  f();
  // Empties the buffer while descriptor 2 still leads to the capture file; after the next call the
  // text would go to the real stderr.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The duplicated descriptor shares its file position with capture, so after the writes it stands
  // at the end.
  std::rewind(capture);
  std::string text;
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

TEST(DeepCodecs, EverySeedReadsWritesAndReadsBackExactly) {
  for (const Format& f : formats()) {
    const auto files = seeds(f);
    // Keeps the loop from passing with an empty or half-filled corpus folder.
    ASSERT_GE(files.size(), 7u) << f.name;
    for (const fs::path& path : files) {
      SCOPED_TRACE(path.filename().string());
      const SamplePicture fromFile = f.readFile(path.string());
      const SamplePicture fromBytes = f.read(fileBytes(path), path.string());
      EXPECT_TRUE(samePicture(fromFile, fromBytes));
      const ByteBuffer written = f.encode(fromFile);
      const SamplePicture again = f.read(Bytes(written.data(), written.data() + written.size()), "again");
      EXPECT_TRUE(samePicture(fromFile, again));
      const ByteBuffer twice = f.encode(fromFile);  // the same bytes each time
      EXPECT_TRUE(twice.size() == written.size() && std::memcmp(twice.data(), written.data(), written.size()) == 0);
    }
  }
}

// A file cut anywhere either fails with the message naming it, or (cut in
// bytes no picture needs, such as the last of a TIFF's trailing directory
// link) reads exactly as the whole one: never a partial picture.
TEST(DeepCodecs, CutShortFilesFailNamingTheFile) {
  // Runs the whole loop with stderr captured. Failed expectations still show, as GoogleTest prints
  // them to stdout.
  const std::string silence = stderrOf([] {
    for (const Format& f : formats()) {
      for (const fs::path& path : seeds(f)) {
        const Bytes whole = fileBytes(path);
        const SamplePicture full = f.read(whole, "whole");
        // From an empty file, through one that ends right after the 8-byte TIFF header or PNG
        // signature, to one short of its last byte. The fixed cuts need seeds of at least 20
        // bytes.
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{20}, whole.size() / 3,
                                 whole.size() / 2, whole.size() - 1}) {
          const std::string name = "cut" + std::string(f.extension);
          SamplePicture cut;
          const std::string error =
              errorOf([&] { cut = f.read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)), name); });
          if (error.empty()) {
            EXPECT_TRUE(samePicture(cut, full)) << path.filename() << " cut at " << keep << " reads differently";
          } else {
            // rfind at position 0 tests for a prefix: the reason in brackets depends on where the
            // cut fell and is left open.
            EXPECT_EQ(error.rfind(std::string("EInvalidGraphic: Cannot read ") + name + ": the " + f.name +
                                      " file is damaged or cut short (", 0), 0u)
                << path.filename() << " cut at " << keep << ": " << error;
          }
        }
      }
    }
  });
  EXPECT_EQ(silence, "");
}

// --- files made to fail: a seed with one field changed, or a header written here ---

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (std::uint32_t{le16(b, at + 2)} << 16); }

// A little-endian classic TIFF with the value of `tag` (a short or a long
// held in its entry) replaced.
Bytes withTiffTag(Bytes b, std::uint16_t tag, std::uint32_t value) {
  const std::uint32_t ifd = le32(b, 4);
  for (std::uint16_t i = 0; i < le16(b, ifd); ++i) {
    // The directory is a 2-byte count followed by 12-byte entries: tag, type, count, then the
    // value at byte 8. Entry 2 thus starts at ifd + 26.
    const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
    if (le16(b, entry) != tag) continue;
    // Type 3 is a 16-bit short, held in the first two of the four value bytes. 7001 is 0x1B59 and
    // is written as 59 1B; the other two bytes stay.
    const bool isShort = le16(b, entry + 2) == 3;
    for (int k = 0; k < (isShort ? 2 : 4); ++k) b[entry + 8 + k] = static_cast<std::uint8_t>(value >> (8 * k));
    return b;
  }
  ADD_FAILURE() << "no tag " << tag;
  return b;
}

// A PNG with its IHDR width and height replaced, CRC mended.
Bytes withPngSize(Bytes b, std::uint32_t w, std::uint32_t h) {
  // After the 8-byte signature, the 4-byte length and the 4-byte type, IHDR's data start at byte
  // 16: width, then height at 20, high byte first.
  for (int k = 0; k < 4; ++k) {
    b[16 + k] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
    b[20 + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
  }
  // The CRC covers the type and the 13 data bytes, 17 from byte 12, and is stored at byte 29. Left
  // as it was, it would make this a damaged file rather than a sound one of refused size.
  const uLong crc = crc32(0, b.data() + 12, 17);
  for (int k = 0; k < 4; ++k) b[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return b;
}

using testing::card;
using testing::fitsFile;

// axes[0] is NAXIS1, the width. The data size is given separately, so a header can claim a picture
// far larger than the file holds.
Bytes fitsOfShape(int bitpix, std::vector<long> axes, std::size_t dataBytes) {
  std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", std::to_string(bitpix)),
                                    card("NAXIS", std::to_string(axes.size()))};
  for (std::size_t i = 0; i < axes.size(); ++i) {
    cards.push_back(card(("NAXIS" + std::to_string(i + 1)).c_str(), std::to_string(axes[i])));
  }
  return fitsFile(cards, dataBytes);
}

TEST(DeepCodecs, RefusedFormsGiveTheirMessage) {
  const fs::path corpus = fs::path(DESTREAK_SOURCE_DIR) / "codecs/fuzz/corpus";
  // The TIFF seed has to be 7 rows high, because the row that changes only its width expects "7001
  // x 7".
  const Bytes tiff = fileBytes(corpus / "tiff_read/grey8_none.tif");
  const Bytes png = fileBytes(corpus / "png_read/grey8.png");
  const std::string tooLarge = "EPictureTooLarge: The picture is %s pixels; Destreak can filter pictures of at most 7000 x 5000 pixels";
  auto large = [&](const char* size) {
    std::string s = tooLarge;
    return s.replace(s.find("%s"), 2, size);
  };
  // Intact files that break FITS's character rules: a Latin-1 "é" in a
  // value, and a keyword in lower case.
  auto fitsWithCard = [](const std::string& extra) {
    // extra is the sixth card, the number the messages below name. The picture is 4 x 3 bytes, so
    // its 12 data bytes are complete and the card is the only thing to refuse.
    return fitsFile({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "2"), card("NAXIS1", "4"),
                     card("NAXIS2", "3"), extra},
                    12);
  };
  // The window's text; the terminal's is checked below.
  const std::string notClean =
      "EInvalidGraphic: Impossible de lire f.fits : le fichier FITS est entier, mais la carte 6 de son en-tête "
      "contient un caractère que le format n'admet pas";
  const Bytes latin1 = fitsWithCard(card("OBSERVER", "'Jos\xe9'"));
  Bytes cutFits = fitsOfShape(16, {100, 100}, 20000);
  // The data need 100 x 100 x 2 = 20000 bytes; 5760 remain after the 2880-byte header.
  cutFits.resize(2880 + 5760);  // 2 of the 7 data records
  Bytes gzipFits = fitsOfShape(16, {100, 100}, 20000);
  // The gzip magic bytes and method 8 (deflate) in front of a plain FITS file: the refusal has to
  // come from these leading bytes, as nothing after them is compressed.
  gzipFits.insert(gzipFits.begin(), {0x1f, 0x8b, 8, 0});
  Bytes cutExtension = fitsOfShape(16, {100, 100}, 20000);
  {
    // An extension starts with XTENSION where a primary header has SIMPLE. Its 10000 16-bit values
    // are 20000 bytes, or 7 records of 2880 with padding.
    const Bytes extension = fitsFile({"XTENSION= 'IMAGE   '", card("BITPIX", "16"), card("NAXIS", "1"),
                                      card("NAXIS1", "10000"), card("PCOUNT", "0"), card("GCOUNT", "1")},
                                     20000);
    // Dropping the last record leaves 17280 of the 20000 bytes, so real data are missing and not
    // just padding. The primary picture in front stays whole.
    cutExtension.insert(cutExtension.end(), extension.begin(), extension.end() - 2880);
  }
  struct Row {
    const char* what;
    int format;  // index into formats()
    Bytes file;
    std::string want;
  };
  // The oversized files hold little or no pixel data. FITS 7000 x 5001, one row over the limit,
  // has none at all, so its message comes out only if the size is checked before the data's
  // length.
  const std::vector<Row> rows = {
      {"TIFF 12-bit", 0, withTiffTag(tiff, 258, 12),
       "EInvalidGraphic: Cannot read f.tif: TIFF files with 12-bit unsigned samples are not supported"},
      {"TIFF white is 0", 0, withTiffTag(tiff, 262, 0),
       "EInvalidGraphic: Cannot read f.tif: TIFF files with photometric interpretation 0 (only grey with black at 0, "
       "and RGB, are read) are not supported"},
      {"TIFF JPEG", 0, withTiffTag(tiff, 259, 7), "EInvalidGraphic: Cannot read f.tif: TIFF files with compression 7 are not supported"},
      {"TIFF 7001 wide", 0, withTiffTag(tiff, 256, 7001), large("7001 x 7")},
      {"TIFF 14 GB", 0, withTiffTag(withTiffTag(tiff, 256, 60000), 257, 60000), large("60000 x 60000")},
      {"PNG 7001 wide", 1, withPngSize(png, 7001, 7), large("7001 x 7")},
      {"PNG huge", 1, withPngSize(png, 100000, 100000), large("100000 x 100000")},
      {"FITS 7000 x 5001", 2, fitsOfShape(-32, {7000, 5001}, 0), large("7000 x 5001")},
      {"FITS 40 GB", 2, fitsOfShape(-64, {100000, 50000}, 0), large("100000 x 50000")},
      {"FITS one axis", 2, fitsOfShape(16, {100}, 200),
       "EInvalidGraphic: Cannot read f.fits: FITS files with NAXIS = 1 (only the primary picture is read) are not supported"},
      {"FITS four planes", 2, fitsOfShape(16, {10, 10, 4}, 800),
       "EInvalidGraphic: Cannot read f.fits: FITS files with NAXIS3 = 4 (3 colour planes are read) are not supported"},
      {"FITS Latin-1 byte", 2, latin1, notClean},
      {"FITS lower-case keyword", 2, fitsWithCard(card("Exptime", "30.0")), notClean},
      {"FITS data cut short", 2, cutFits,
       "EInvalidGraphic: Cannot read f.fits: the FITS file is damaged or cut short (the data are cut short)"},
      {"FITS gzip", 2, gzipFits,
       "EInvalidGraphic: Cannot read f.fits: FITS files with gzip compression (uncompress the file first) are not supported"},
      {"FITS extension cut short", 2, cutExtension,
       "EInvalidGraphic: Cannot read f.fits: the FITS file is damaged or cut short (an extension is cut short)"},
  };
  const std::string silence = stderrOf([&] {
    for (const Row& row : rows) {
      const Format& f = formats()[static_cast<std::size_t>(row.format)];
      EXPECT_EQ(errorOf([&] { f.read(row.file, std::string("f") + f.extension); }), row.want) << row.what;
    }
  });
  EXPECT_EQ(silence, "");
  try {
    readFitsBytes(latin1.data(), latin1.size(), "f.fits");
    ADD_FAILURE() << "a Latin-1 byte in a card was read";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.englishMessage(),
              "Cannot read f.fits: the FITS file is whole, but card 6 of its header holds a character the format does "
              "not allow");
  }
}

TEST(DeepCodecs, FilesThatCannotBeOpened) {
  const fs::path folder = fs::temp_directory_path() / ("deep_codecs_" + std::to_string(::getpid()));
  // A folder can be opened for reading on Linux, and opening a pipe with no writer blocks; the
  // reader has to turn both away as files that do not open, and the pipe without waiting.
  fs::create_directories(folder / "a folder.tif");
  ::mkfifo((folder / "pipe.png").c_str(), 0600);
  // The temporary stream closes at the end of the statement, so the text is written out before it
  // is read. It starts like a FITS header but is far shorter than one 2880-byte record.
  std::ofstream(folder / "text.fits") << "SIMPLE  = this is not a FITS file";
  for (const auto& [path, want] : std::vector<std::pair<fs::path, std::string>>{
           {folder / "missing.tif", "EFOpenError: Impossible d'ouvrir le fichier " + (folder / "missing.tif").string()},
           {folder / "a folder.tif", "EFOpenError: Impossible d'ouvrir le fichier " + (folder / "a folder.tif").string()},
           {folder / "pipe.png", "EFOpenError: Impossible d'ouvrir le fichier " + (folder / "pipe.png").string()}}) {
    const Format& f = formats()[path.extension() == ".tif" ? 0 : 1];
    const std::string name = path.string();  // a lambda may not capture a structured binding
    EXPECT_EQ(errorOf([&] { f.readFile(name); }), want);
  }
  EXPECT_EQ(errorOf([&] { readFitsFile((folder / "text.fits").string()); })
                .rfind("EInvalidGraphic: Cannot read " + (folder / "text.fits").string() + ": the FITS file is damaged", 0),
            0u);
  fs::remove_all(folder);
}

// BLANK, integer data's missing-value mark, reaches the layout by both
// reading routes; a float file's BLANK marks nothing (NaN is its mark).
TEST(DeepCodecs, FitsBlankReachesTheLayout) {
  const fs::path folder = fs::path(::testing::TempDir()) / "fits_blank";
  fs::create_directories(folder);
  struct Case {
    int bitpix;
    const char* blank;
    bool hasBlank;
    std::int64_t want;
  };
  // 255 fits because BITPIX 8 is unsigned. The last two cases, a float with a BLANK card and an
  // integer without one, must leave blank at 0.
  for (const Case& c : {Case{16, "-32768", true, -32768}, Case{32, "7", true, 7}, Case{8, "255", true, 255},
                        Case{-32, "-32768", false, 0}, Case{16, nullptr, false, 0}}) {
    std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", std::to_string(c.bitpix)), card("NAXIS", "2"),
                                      card("NAXIS1", "4"), card("NAXIS2", "3")};
    if (c.blank) cards.push_back(card("BLANK", c.blank));
    const Bytes bytes = fitsFile(cards, 12 * static_cast<std::size_t>(std::abs(c.bitpix) / 8));
    const std::string what = "BITPIX " + std::to_string(c.bitpix) + " BLANK " + (c.blank ? c.blank : "none");
    const SampleLayout whole = readFitsBytes(bytes.data(), bytes.size(), "f.fits").layout();
    EXPECT_EQ(whole.hasBlank, c.hasBlank) << what;
    EXPECT_EQ(whole.blank, c.want) << what;
    const fs::path path = folder / "f.fits";
    // The temporary stream truncates the file left by the case before and closes it here, before
    // openFitsRows opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const SampleHeader rows = openFitsRows(path.string())->header();
    EXPECT_EQ(rows.hasBlank, c.hasBlank) << what;
    EXPECT_EQ(rows.blank, c.want) << what;
  }
  fs::remove_all(folder);
}

// DATAMAX, the saturation level, becomes the picture's full scale when it
// lies below the format's own (and names one for floats); a blank value or
// one above full scale changes nothing.
TEST(DeepCodecs, FitsDataMaxIsTheFullScale) {
  struct Case {
    int bitpix;
    const char* dataMax;
    double want;
  };
  // Without a usable card a 16-bit file has 32767 and a float file 0, meaning none. 20000 lowers
  // the first; 1E9 lies above it and 'high' is text, so both are ignored.
  for (const Case& c : {Case{16, "20000", 20000}, Case{16, nullptr, 32767}, Case{16, "1E9", 32767},
                        Case{-32, "0.8", 0.8}, Case{-32, nullptr, 0}, Case{16, "'high'", 32767}}) {
    std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", std::to_string(c.bitpix)), card("NAXIS", "2"),
                                      card("NAXIS1", "4"), card("NAXIS2", "3")};
    if (c.dataMax) cards.push_back(card("DATAMAX", c.dataMax));
    const Bytes bytes = fitsFile(cards, 12 * static_cast<std::size_t>(std::abs(c.bitpix) / 8));
    EXPECT_DOUBLE_EQ(readFitsBytes(bytes.data(), bytes.size(), "f.fits").fullScale, c.want)
        << "BITPIX " << c.bitpix << " DATAMAX " << (c.dataMax ? c.dataMax : "none");
  }
}

// The pixel scale from the optics' cards: FOCALLEN in mm and XPIXSZ (or
// PIXSIZE1) in micrometres; unknown when either is missing or unusable.
TEST(DeepCodecs, FitsOpticsGiveThePixelScale) {
  struct Case {
    const char *focal, *xpixsz, *pixsize1;
    double want;
  };
  // The scale in arcseconds is 206.265 x micrometres / millimetres: 5 and 1000 give 1.03132. With
  // both size cards present XPIXSZ wins, as 4.5 and 500 give 1.85638 where 3.76 would give
  // 1.55111. Text or 0 as the focal length counts as unknown, reported as 0.
  for (const Case& c : {Case{"1000", "5", nullptr, 1.03132}, Case{"500", nullptr, "3.76", 1.55111},
                        Case{"500", "4.5", "3.76", 1.85638}, Case{nullptr, "5", nullptr, 0}, Case{"1000", nullptr, nullptr, 0},
                        Case{"'long'", "5", nullptr, 0}, Case{"0", "5", nullptr, 0}}) {
    std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"), card("NAXIS1", "4"),
                                      card("NAXIS2", "3")};
    if (c.focal) cards.push_back(card("FOCALLEN", c.focal));
    if (c.xpixsz) cards.push_back(card("XPIXSZ", c.xpixsz));
    if (c.pixsize1) cards.push_back(card("PIXSIZE1", c.pixsize1));
    const Bytes bytes = fitsFile(cards, 24);
    EXPECT_NEAR(readFitsBytes(bytes.data(), bytes.size(), "f.fits").pixelScaleArcsec, c.want, 1e-4)
        << "FOCALLEN " << (c.focal ? c.focal : "none") << " XPIXSZ " << (c.xpixsz ? c.xpixsz : "none");
  }
}

}  // namespace
}  // namespace destreak
