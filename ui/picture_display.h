// The scaled copy a picture box draws: a picture stretched to a box by
// nearest neighbour, dropping or repeating whole rows and columns.
#pragma once

#include <QImage>
#include <QSize>

#include "platform/bitmap.h"
#include "platform/picture.h"

namespace destreak {

// The source column (or row) that target column t of `target` shows when
// `source` columns are stretched over them.
constexpr int nearestSource(int t, int target, int source) {
  return static_cast<int>(static_cast<long long>(t) * source / target);
}

// The bitmap stretched to `box` (RGB32), read one source row at a time
// through the bitmap's bulk row access; each source row is read at most once.
QImage scaledBitmap(const Bitmap& bitmap, QSize box);

// The picture stretched to `box`: bitmaps as above, icons and metafiles from
// their display image; a null image when the picture holds no graphic or an
// empty one.
QImage scaledPicture(const Picture& picture, QSize box);

}  // namespace destreak
