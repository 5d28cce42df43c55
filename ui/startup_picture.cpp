#include "ui/startup_picture.h"

#include <cstring>

#include <QFile>

namespace destreak {
namespace {

std::uint32_t le32(const QByteArray& b, int at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const QByteArray& b, int at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

QByteArray startupPictureFile() {
  QFile file(QStringLiteral(":/destreak/startup.bmp"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

Bitmap startupBitmap() {
  // The file is ours and of one fixed form; read just that form rather than
  // going through the general reader.
  const QByteArray file = startupPictureFile();
  constexpr int kWidth = 720, kHeight = 480, kPixelsAt = 14 + 40 + 256 * 4;
  if (file.size() != kPixelsAt + kWidth * kHeight || file[0] != 'B' || file[1] != 'M' ||
      le32(file, 10) != kPixelsAt || le32(file, 14) != 40 || static_cast<int>(le32(file, 18)) != kWidth ||
      static_cast<int>(le32(file, 22)) != kHeight || le16(file, 28) != 8 || le32(file, 30) != 0) {
    return {};
  }
  PixelFormat format;
  format.header = HeaderKind::Info;
  format.bitsPerPixel = 8;
  format.compression = Compression::Rgb;
  format.topDown = false;
  format.xPelsPerMeter = static_cast<std::int32_t>(le32(file, 38));
  format.yPelsPerMeter = static_cast<std::int32_t>(le32(file, 42));
  format.colorsUsed = le32(file, 46);
  format.colorsImportant = le32(file, 50);
  format.palette.resize(256);
  for (int i = 0; i < 256; ++i) format.palette[static_cast<std::size_t>(i)] = le32(file, 54 + 4 * i) & 0xFFFFFFu;
  Bitmap bitmap(kWidth, kHeight, format);
  // The bitmap keeps the pixel array in file order, rows of 720 bytes.
  std::memcpy(bitmap.data(), file.constData() + kPixelsAt, bitmap.dataBytes());
  return bitmap;
}

}  // namespace destreak
