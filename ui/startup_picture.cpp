/*
 * Reads the picture embedded as a Qt resource and decodes it, giving an empty result when it
 * cannot be opened or is not of the expected form.
 */
#include "ui/startup_picture.h"

#include <span>

#include <QFile>

#include "codecs/bmp_reader.h"
#include "platform/errors.h"

namespace destreak {

QByteArray startupPictureFile() {
  QFile file(QStringLiteral(":/destreak/startup.bmp"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

Bitmap startupBitmap() {
  const QByteArray file = startupPictureFile();
  // The span only points into `file`, which must outlive the decoding.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                            static_cast<std::size_t>(file.size()));
  try {
    Bitmap bitmap = readBmp(bytes);
    const PixelFormat& f = bitmap.format();
    // A replacement resource must keep exactly this form, or the empty bitmap below is returned.
    if (bitmap.widthPx() == 720 && bitmap.heightPx() == 480 && f.bitsPerPixel == 8 && !f.topDown) return bitmap;
  } catch (const Exception&) {
    // A damaged resource: the window starts with an empty picture box.
  }
  return {};
}

}  // namespace destreak
