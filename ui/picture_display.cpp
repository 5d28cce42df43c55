/*
 * Stretches a picture to exactly the box's size, whatever its proportions. Bitmaps are sampled row
 * by row into the output; icons and metafiles go through Qt's fast scaling of their display image.
 * A picture with nothing to show gives a null image.
 */
#include "ui/picture_display.h"

#include <vector>

#include "platform/errors.h"

namespace destreak {

QImage scaledBitmap(const Bitmap& bitmap, QSize box) {
  const int w = bitmap.widthPx(), h = bitmap.heightPx();
  if (w <= 0 || h <= 0 || box.isEmpty()) return {};
  QImage out(box, QImage::Format_RGB32);
  // QImage reports a failed allocation only as a null image.
  if (out.isNull()) throw EOutOfMemory(Msg::OutOfMemory);
  std::vector<int> columns(static_cast<std::size_t>(box.width()));
  // The same column map serves each row, so it is worked out once. With w = 1000 and a box 720
  // wide, tx = 719 gives 998, still inside the row.
  for (int tx = 0; tx < box.width(); ++tx) columns[static_cast<std::size_t>(tx)] = nearestSource(tx, box.width(), w);
  std::vector<std::int32_t> row(static_cast<std::size_t>(w));
  int loadedRow = -1;
  for (int ty = 0; ty < box.height(); ++ty) {
    const int sy = nearestSource(ty, box.height(), h);
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(ty));
    if (sy == loadedRow) {
      // A repeated row: copy the line above rather than convert it again.
      const auto* above = reinterpret_cast<const QRgb*>(out.constScanLine(ty - 1));
      std::copy(above, above + box.width(), line);
      continue;
    }
    bitmap.readRow(sy, 0, w, row.data());
    loadedRow = sy;
    for (int tx = 0; tx < box.width(); ++tx) {
      line[tx] = rgbOfWord(row[static_cast<std::size_t>(columns[static_cast<std::size_t>(tx)])]);
    }
  }
  return out;
}

QImage scaledPicture(const Picture& picture, QSize box) {
  switch (picture.kind()) {
    case GraphicKind::None: return {};
    case GraphicKind::Bitmap: return scaledBitmap(picture.bitmap(), box);
    case GraphicKind::Icon:
    case GraphicKind::Metafile: {
      const QImage image = picture.displayImage();
      if (image.isNull()) return {};
      QImage scaled = image.scaled(box, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      if (scaled.isNull()) throw EOutOfMemory(Msg::OutOfMemory);
      return scaled;
    }
  }
  return {};
}

}  // namespace destreak
