// The generated resources: the start-up picture in its exact file form, the
// icon's two images, and both equal to what the generators make now, so that
// they are never edited by hand.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty array. The header tests turn that into a failure
// through their size checks, before le() indexes the bytes.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString resource(const char* name) {
  return QStringLiteral(DESTREAK_SOURCE_DIR "/resources/") + QString::fromLatin1(name);
}

// Goes from the last byte down, so the first byte ends up lowest: the bytes 42 4D at offset 0 give
// 0x4D42. There is no bounds check here, and four bytes are the most the result can hold.
std::uint32_t le(const QByteArray& b, int at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(StartupPicture, HeaderIsExactlyTheDesignedForm) {
  const QByteArray bmp = readAll(resource("startup.bmp"));
  // 14 + 40 bytes of headers, 256 * 4 of colour table and 720 * 480 of pixels make 346678. The
  // check is fatal because the reads below rely on that length.
  ASSERT_EQ(bmp.size(), 346678);
  struct Field { const char* name; int at, bytes; std::uint32_t value; };
  const Field fields[] = {
      {"signature", 0, 2, 0x4D42},       {"file size", 2, 4, 346678},     {"reserved", 6, 4, 0},
      {"pixel data offset", 10, 4, 1078}, {"info header size", 14, 4, 40}, {"width", 18, 4, 720},
      {"height (bottom-up)", 22, 4, 480}, {"planes", 26, 2, 1},            {"bits per pixel", 28, 2, 8},
      {"compression", 30, 4, 0},          {"pixel data size", 34, 4, 345600}, {"x resolution", 38, 4, 0},
      {"y resolution", 42, 4, 0},         {"colours used", 46, 4, 256},    {"colours important", 50, 4, 256},
  };
  for (const Field& f : fields) EXPECT_EQ(le(bmp, f.at, f.bytes), f.value) << f.name;
}

TEST(StartupPicture, ControlBandIsBlack) {
  const QImage sheet(resource("startup.bmp"));
  ASSERT_EQ(sheet.size(), QSize(720, 480));
  for (int y = 420; y < 480; ++y)
    for (int x = 0; x < 500; ++x) ASSERT_EQ(sheet.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
}

TEST(Icon, TwoImagesOf32PixelsIn16And256ColoursWithATransparentGround) {
  const QByteArray ico = readAll(resource("destreak.ico"));
  // The 6-byte file header and two 16-byte directory entries must be there before le() reads them.
  ASSERT_GE(ico.size(), 6 + 2 * 16);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "an icon, not a cursor";
  ASSERT_EQ(le(ico, 4, 2), 2u);
  const std::uint32_t bits[] = {4, 8};
  const std::uint32_t counts[] = {16, 0};  // 0 stands for 256
  for (int i = 0; i < 2; ++i) {
    const int entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), 32u);
    EXPECT_EQ(le(ico, entry + 1, 1), 32u);
    EXPECT_EQ(le(ico, entry + 2, 1), counts[i]);
    EXPECT_EQ(le(ico, entry + 6, 2), bits[i]);
  }

  QBuffer buffer;
  buffer.setData(ico);
  QImageReader reader(&buffer, "ico");
  ASSERT_EQ(reader.imageCount(), 2);
  for (int i = 0; i < 2; ++i) {
    // The reader's image order follows the directory, so i matches the 4-bit and 8-bit entries
    // checked above. Converting to ARGB32 lets the mask be tested as alpha.
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32)) << i;
    // Each point lies well inside one shape. The disc is centred at (14.5, 14.5) with radius 13.5,
    // so (14, 26) is on it, below the star's inner corner, while (24, 26) is outside it but still
    // on the shadow, which is shifted by 2.5 both ways.
    const QColor corner = image.pixelColor(0, 0), star = image.pixelColor(15, 15), disc = image.pixelColor(14, 26),
                 shadow = image.pixelColor(24, 26);
    EXPECT_EQ(corner.alpha(), 0) << i;
    EXPECT_EQ(image.pixelColor(31, 0).alpha(), 0) << i;
    EXPECT_TRUE(star.red() > 200 && star.green() > 200 && star.blue() < 80) << "yellow star, image " << i;
    EXPECT_TRUE(disc.blue() > 120 && disc.red() < 100 && disc.green() < 130) << "blue disc, image " << i;
    EXPECT_TRUE(shadow.alpha() == 255 && shadow.red() == shadow.green() && shadow.green() == shadow.blue() &&
                shadow.red() > 60 && shadow.red() < 200)
        << "grey shadow at the lower right, image " << i;
  }
}

TEST(Generators, CommittedResourcesAreWhatTheGeneratorsMake) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string tools = DESTREAK_BINARY_DIR "/tools/";
  const std::string out = dir.path().toStdString();
  // Anything but 0 means the tool did not finish, so comparing its output would tell nothing.
  ASSERT_EQ(std::system((tools + "make_startup_picture " + out + "/startup.bmp 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((tools + "make_icon " + out + "/destreak.ico " + out + "/destreak.png 2>/dev/null").c_str()),
            0);
  for (const char* name : {"startup.bmp", "destreak.ico", "destreak.png"}) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files' bytes.
    EXPECT_TRUE(readAll(dir.path() + u'/' + QString::fromLatin1(name)) == readAll(resource(name)))
        << name << " differs from the generator's output: run `cmake --build build --target resources`";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt takes its own options out of argv first, and GoogleTest then parses what is left.
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
