// The scaled copy a picture box draws: a picture stretched to a box by
// nearest neighbour, dropping or repeating whole rows and columns.
#pragma once

#include <cstdint>

#include <QImage>
#include <QSize>

#include "codecs/bitmap.h"
#include "commands/picture.h"

namespace destreak {

// The source column (or row) that target column t of `target` shows when
// `source` columns are stretched over them.
constexpr int nearestSource(int t, int target, int source) {
  return static_cast<int>(static_cast<long long>(t) * source / target);
}

// A colour word (red in the low byte) as an opaque QRgb; the unreadable
// word -1 shows black.
constexpr QRgb rgbOfWord(std::int32_t word) {
  if (word == -1) return 0xFF000000u;
  const auto c = static_cast<std::uint32_t>(word);
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// The bitmap stretched to `box` (RGB32), read one source row at a time
// through the bitmap's bulk row access; each source row is read at most once.
// Throws EOutOfMemory when the copy cannot be had.
QImage scaledBitmap(const Bitmap& bitmap, QSize box);

// The picture stretched to `box`: bitmaps as above, icons and metafiles from
// their display image; a null image when the picture holds no graphic or an
// empty one. Throws EOutOfMemory when the copy cannot be had.
QImage scaledPicture(const Picture& picture, QSize box);

}  // namespace destreak
