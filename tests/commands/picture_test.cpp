/*
 * Checks file extension parsing and a picture holder that loads, exposes and saves graphics. Small
 * builder functions assemble BMP, WMF, EMF and ICO bytes in memory; the fixture writes them into a
 * temporary directory and the tests hand the resulting paths to Picture. Expected sizes are worked
 * out by hand from the units in each header. The failing loads run against a picture that already
 * holds a bitmap, so they check both the reported message and that the held graphic survives.
 */
#include "commands/picture.h"

#include <unistd.h>

#include <QBuffer>
#include <QImageWriter>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/codecs/bmp_fixture.h"

namespace destreak {
namespace {

using test::BmpSpec;
using test::makeBmp;
using test::put16;
using test::put32;

TEST(FileExtension, IsTheTextAfterTheLastDotOfTheName) {
  // Slash, backslash and colon all end the folder part, so "sky.d:m42" has no extension although
  // it contains a dot. Case is kept, and a name that is only ".bmp" still yields "bmp".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\sky\\m42.bmp", "bmp"},   {"C:\\sky\\M42.BMP", "BMP"},   {"/home/sky/m42.bmp", "bmp"},
      {"m42.tar.bmp", "bmp"},         {"C:m42.ico", "ico"},           {"m42.", ""},
      {"/home/sky.d/m42", ""},        {"C:\\sky.d\\m42", ""},         {"C:\\sky\\m42", ""},
      {"m42", ""},                    {"sky.d:m42", ""},              {"", ""},
      {"/home/sky/.bmp", "bmp"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(fileExtension(path), want) << path;
}

// A placeable WMF: key, handle, bounding box, units per inch, checksum, then
// the standard header.
std::vector<std::uint8_t> placeableWmf(std::int16_t right, std::int16_t bottom, std::uint16_t inch) {
  std::vector<std::uint8_t> b;
  put32(b, 0x9AC6CDD7);
  put16(b, 0);
  for (std::int16_t v : {std::int16_t(0), std::int16_t(0), right, bottom}) put16(b, static_cast<std::uint16_t>(v));
  put16(b, inch);
  put32(b, 0);
  std::uint16_t sum = 0;
  // The checksum is the XOR of the ten little-endian words before it: 4 + 2 + 8 + 2 + 4 = 20
  // bytes. It therefore lands at byte 20, which the badsum.wmf case flips.
  for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
  put16(b, sum);
  for (std::uint16_t v : {1, 9, 0x300, 0, 0, 0, 0, 0, 0}) put16(b, v);
  return b;
}

// With no placeable header in front, the picture's size can come only from the window extent
// record; 300 x 200 units are expected to load as 300 x 200 pixels.
std::vector<std::uint8_t> standardWmf(std::int16_t width, std::int16_t height) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t v : {1, 9, 0x300, 0, 0, 0, 0, 0, 0}) put16(b, v);
  // Record sizes count 16-bit words and include themselves: two for the size, one for the
  // function, two for the parameters.
  put32(b, 5);  // SetWindowOrg(0, 0)
  put16(b, 0x020B);
  put32(b, 0);
  put32(b, 5);  // SetWindowExt(height, width)
  put16(b, 0x020C);
  put16(b, static_cast<std::uint16_t>(height));
  put16(b, static_cast<std::uint16_t>(width));
  put32(b, 3);  // end of file record
  put16(b, 0);
  return b;
}

// An EMF header record with a frame of w x h hundredths of a millimetre.
std::vector<std::uint8_t> emf(std::int32_t frameW, std::int32_t frameH) {
  std::vector<std::uint8_t> b;
  put32(b, 1);
  put32(b, 108);
  // Inclusive bounds come first, then the frame. The bounds would give 100 x 50, while the loading
  // test expects 96 x 48, so the size must come from the frame: 2540 hundredths of a millimetre
  // are one inch, or 96 pixels.
  for (std::int32_t v : {0, 0, 99, 49, 0, 0, frameW, frameH}) put32(b, static_cast<std::uint32_t>(v));
  // The signature starts at byte 40, after two 4-byte fields and eight 4-byte coordinates; the
  // bad.emf case overwrites its first byte.
  put32(b, 0x464D4520);
  put32(b, 0x10000);
  // Zeros fill the remaining fields up to the 108 bytes that the record's size field announces.
  b.resize(108, 0);
  return b;
}

std::vector<std::uint8_t> icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return {bytes.begin(), bytes.end()};
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("picture_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. An empty vector still creates a file, of zero length.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(PictureTest, ChoosesTheKindByExtensionInAnyCase) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    GraphicKind kind;
    std::int32_t widthPx, heightPx;
  };
  // A zero-byte BMP loads as an empty 0 x 0 bitmap, whereas empty ICO and EMF files are errors in
  // the failure test.
  const Case cases[] = {
      {"a.bmp", makeBmp(BmpSpec{.width = 3, .height = 2}), GraphicKind::Bitmap, 3, 2},
      {"a.BMP", makeBmp(BmpSpec{.width = 5, .height = 1}), GraphicKind::Bitmap, 5, 1},
      {"empty.Bmp", {}, GraphicKind::Bitmap, 0, 0},
      {"a.ico", icon(16), GraphicKind::Icon, 16, 16},
      {"a.ICO", icon(32), GraphicKind::Icon, 32, 32},
      // 1440 x 720 units at 1440 per inch: 96 x 48 pixels.
      {"a.wmf", placeableWmf(1440, 720, 1440), GraphicKind::Metafile, 96, 48},
      {"b.WMF", standardWmf(300, 200), GraphicKind::Metafile, 300, 200},
      // 2540 x 1270 hundredths of a millimetre: 96 x 48 pixels.
      {"a.emf", emf(2540, 1270), GraphicKind::Metafile, 96, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p;
    // Each file is written just before it is loaded, so a.bmp and a.BMP do not clash even where
    // file names ignore case.
    p.loadFromFile(write(c.name, c.bytes));
    EXPECT_EQ(p.kind(), c.kind);
    EXPECT_EQ(p.widthPx(), c.widthPx);
    EXPECT_EQ(p.heightPx(), c.heightPx);
    // Pixels and display image exclude each other: a bitmap gives its pixels and a null display
    // image, the other kinds the reverse.
    if (c.kind == GraphicKind::Bitmap) {
      EXPECT_EQ(p.bitmap().widthPx(), c.widthPx);
      EXPECT_TRUE(p.displayImage().isNull());
    } else {
      EXPECT_EQ(p.displayImage().size(), QSize(c.widthPx, c.heightPx));
      try {
        p.bitmap();
        ADD_FAILURE() << "an icon or metafile handed out its pixels";
      } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), "Impossible de modifier que les images comportant un bitmap");
      }
    }
  }
}

TEST_F(PictureTest, FailedLoadKeepsTheHeldGraphicAndReportsWhy) {
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    std::string path;
    std::string message;
  };
  // The extension alone picks the reader: valid BMP bytes are refused without an extension and
  // fail as an icon when named .ico. The message repeats the extension in its original case.
  const std::vector<Case> cases = {
      {write("a.png", {1, 2, 3}), "Extension de fichier graphique inconnue (.png)"},
      {write("a.Jpeg", {1, 2, 3}), "Extension de fichier graphique inconnue (.Jpeg)"},
      {write("noext", makeBmp(BmpSpec{})), "Extension de fichier graphique inconnue (.)"},
      {missing + ".bmp", "Impossible d'ouvrir le fichier " + missing + ".bmp"},
      {missing + ".ico", "Impossible d'ouvrir le fichier " + missing + ".ico"},
      {missing + ".wmf", "Impossible d'ouvrir le fichier " + missing + ".wmf"},
      {missing + ".emf", "Impossible d'ouvrir le fichier " + missing + ".emf"},
      {write("short.bmp", {'B', 'M', 0, 0}), "Erreur de lecture du flux"},
      {write("bad.bmp", makeBmp(BmpSpec{.planes = 2})), "Image bitmap incorrecte"},
      {write("bad.ico", makeBmp(BmpSpec{})), "Image icône incorrecte"},
      {write("empty.ico", {}), "Image icône incorrecte"},
      {write("bad.wmf", makeBmp(BmpSpec{})), "MetaFichier incorrect"},
      {write("badsum.wmf", [] { auto b = placeableWmf(100, 100, 1440); b[20] ^= 1; return b; }()), "MetaFichier incorrect"},
      {write("bad.emf", [] { auto b = emf(100, 100); b[40] = 'X'; return b; }()), "MetaFichier incorrect"},
      {write("empty.emf", {}), "MetaFichier incorrect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Picture p;
    // Two rows of 12 bytes make the 24. With every byte 7, the pixel reads 0x070707 whatever the
    // channel or row order.
    p.loadFromFile(write("held.bmp", makeBmp(BmpSpec{.width = 3, .height = 2, .pixels = std::vector<std::uint8_t>(24, 7)})));
    try {
      p.loadFromFile(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // Stops the test here on a mismatch, because bitmap() below throws for an icon or metafile.
    ASSERT_EQ(p.kind(), GraphicKind::Bitmap);
    EXPECT_EQ(p.widthPx(), 3);
    EXPECT_EQ(p.bitmap().pixel(0, 0), 0x070707) << "the held picture is untouched";
  }
}

TEST_F(PictureTest, HoldsNoneUntilLoadedAndSavesTheHeldBitmap) {
  Picture p;
  EXPECT_EQ(p.kind(), GraphicKind::None);
  EXPECT_EQ(p.widthPx(), 0);
  // Before any load, bitmap() returns an empty bitmap and does not throw.
  EXPECT_TRUE(p.bitmap().empty());

  const std::vector<std::uint8_t> file = makeBmp(BmpSpec{.width = 3, .height = 2, .imageSize = 24, .pixels = std::vector<std::uint8_t>(24, 9)});
  p.loadFromFile(write("in.bmp", file));
  const std::string out = (dir_ / "out.bmp").string();
  p.saveToFile(out);
  std::ifstream in(out, std::ios::binary);
  // Compares whole files, headers included, so the input states its image size of 24 explicitly.
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), file);

  // The icon replaces the bitmap held so far, leaving nothing that can be saved as one.
  p.loadFromFile(write("i.ico", icon(16)));
  EXPECT_THROW(p.saveToFile(out), EInvalidOperation);
}

}  // namespace
}  // namespace destreak
