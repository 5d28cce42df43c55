/*
 * Gives three kinds of pixel storage, a bitmap, a column-major plane of colour words and a QImage,
 * one way to be read, as single words or as RGB32 rectangles. image() allocates the result and the
 * source's readRgb fills it. The bitmap and plane sources only point at their storage, which must
 * outlive them, while the image source holds a QImage of its own.
 */
#include "ui/loupe_pixels.h"

#include <vector>

#include "filter/planes.h"

namespace destreak {

QImage LoupePixels::image(const QRect& rect) const {
  QImage out(rect.size(), QImage::Format_RGB32);
  // The stride is counted in 32-bit pixels, not bytes, hence the division by 4.
  if (!rect.isEmpty()) readRgb(rect, reinterpret_cast<QRgb*>(out.bits()), out.bytesPerLine() / 4);
  return out;
}

namespace {

class BitmapPixels final : public LoupePixels {
 public:
  explicit BitmapPixels(const Bitmap& bitmap) : bitmap_(bitmap) {}
  QSize size() const override { return {bitmap_.widthPx(), bitmap_.heightPx()}; }
  std::int32_t word(int x, int y) const override { return bitmap_.pixel(x, y); }
  void readRgb(const QRect& rect, QRgb* out, qsizetype strideWords) const override {
    // One row buffer serves the whole rectangle, so the width alone sets its size.
    std::vector<std::int32_t> words(static_cast<std::size_t>(rect.width()));
    for (int y = rect.top(); y <= rect.bottom(); ++y, out += strideWords) {
      bitmap_.readRow(y, rect.left(), rect.width(), words.data());
      for (int i = 0; i < rect.width(); ++i) out[i] = rgbOfWord(words[static_cast<std::size_t>(i)]);
    }
  }

 private:
  const Bitmap& bitmap_;
};

class PlanePixels final : public LoupePixels {
 public:
  PlanePixels(const std::int32_t* colours, QSize size) : colours_(colours), size_(size) {}
  QSize size() const override { return size_; }
  std::int32_t word(int x, int y) const override { return colours_[filter::cellIndex(x, y)]; }
  void readRgb(const QRect& rect, QRgb* out, qsizetype strideWords) const override {
    // Down each column, where the plane is contiguous.
    for (int x = rect.left(); x <= rect.right(); ++x) {
      // The index is worked out once per column; stepping r by one then moves one pixel down. With
      // rect.left() at 10, column 12 fills out[2], out[2 + strideWords] and so on.
      const std::int32_t* column = colours_ + filter::cellIndex(x, rect.top());
      QRgb* target = out + (x - rect.left());
      for (int r = 0; r < rect.height(); ++r) target[r * strideWords] = rgbOfWord(column[r]);
    }
  }

 private:
  const std::int32_t* colours_;
  QSize size_;
};

class ImagePixels final : public LoupePixels {
 public:
  // Converting once here lets readRgb treat scan lines as QRgb, whatever format the image came in.
  explicit ImagePixels(const QImage& image) : image_(image.convertToFormat(QImage::Format_RGB32)) {}
  QSize size() const override { return image_.size(); }
  std::int32_t word(int x, int y) const override {
    const QRgb c = image_.pixel(x, y);
    // Red goes in the lowest byte, unlike QRgb: red 255, green 128, blue 0 gives 255 + 128 * 256 =
    // 33023.
    return static_cast<std::int32_t>(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
  }
  void readRgb(const QRect& rect, QRgb* out, qsizetype strideWords) const override {
    for (int y = rect.top(); y <= rect.bottom(); ++y, out += strideWords) {
      const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y)) + rect.left();
      std::copy(line, line + rect.width(), out);
    }
  }

 private:
  QImage image_;
};

}  // namespace

std::unique_ptr<LoupePixels> bitmapPixels(const Bitmap& bitmap) { return std::make_unique<BitmapPixels>(bitmap); }
std::unique_ptr<LoupePixels> planePixels(const std::int32_t* colours, QSize size) {
  return std::make_unique<PlanePixels>(colours, size);
}
std::unique_ptr<LoupePixels> imagePixels(const QImage& image) { return std::make_unique<ImagePixels>(image); }

}  // namespace destreak
