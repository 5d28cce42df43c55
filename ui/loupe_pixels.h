// Where the inspection window reads a picture's own pixels (1:1 and above,
// the readout, and the pyramid's first reduction): the held bitmap or the
// snapshot of the picture before the last Apply, or the display image of an
// icon or a metafile. Reads are safe from several threads as
// long as nothing writes the pixels meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include <QImage>
#include <QRect>
#include <QSize>

#include "codecs/bitmap.h"
#include "ui/picture_display.h"  // rgbOfWord

namespace destreak {

class LoupePixels {
 public:
  virtual ~LoupePixels() = default;
  virtual QSize size() const = 0;
  // The colour word of (x, y), inside the picture.
  virtual std::int32_t word(int x, int y) const = 0;
  // The pixels of `rect` (inside the picture) as RGB32: row r at
  // out + r * strideWords.
  virtual void readRgb(const QRect& rect, QRgb* out, qsizetype strideWords) const = 0;
  // `rect` as an RGB32 image.
  QImage image(const QRect& rect) const;
};

// A bitmap, read through its bulk row access.
std::unique_ptr<LoupePixels> bitmapPixels(const Bitmap& bitmap);
// An image (an icon's or a metafile's display image).
std::unique_ptr<LoupePixels> imagePixels(const QImage& image);

}  // namespace destreak
