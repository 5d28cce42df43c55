/*
 * Gives the inspection view one way to read pixels, whether they lie in a bitmap or in a Qt image.
 * One adapter turns bitmap colour words into RGB32 row by row, the other copies rows of an image
 * already in that format. image() allocates the target and has the adapter behind readRgb() fill
 * it.
 */
#include "ui/loupe_pixels.h"

#include <vector>


namespace destreak {

QImage LoupePixels::image(const QRect& rect) const {
  QImage out(rect.size(), QImage::Format_RGB32);
  // A null image when its memory cannot be had: the frame then lacks that part.
  if (!rect.isEmpty() && !out.isNull()) readRgb(rect, reinterpret_cast<QRgb*>(out.bits()), out.bytesPerLine() / 4);
  return out;
}

namespace {

class BitmapPixels final : public LoupePixels {
 public:
  explicit BitmapPixels(const Bitmap& bitmap) : bitmap_(bitmap) {}
  QSize size() const override { return {bitmap_.widthPx(), bitmap_.heightPx()}; }
  std::int32_t word(int x, int y) const override { return bitmap_.pixel(x, y); }
  void readRgb(const QRect& rect, QRgb* out, qsizetype strideWords) const override {
    // The row buffer belongs to the call, so concurrent reads share nothing that is written.
    std::vector<std::int32_t> words(static_cast<std::size_t>(rect.width()));
    for (int y = rect.top(); y <= rect.bottom(); ++y, out += strideWords) {
      bitmap_.readRow(y, rect.left(), rect.width(), words.data());
      for (int i = 0; i < rect.width(); ++i) out[i] = rgbOfWord(words[static_cast<std::size_t>(i)]);
    }
  }

 private:
  const Bitmap& bitmap_;
};

class ImagePixels final : public LoupePixels {
 public:
  // Converted once here, so that readRgb() may treat each scan line as QRgb values.
  explicit ImagePixels(const QImage& image) : image_(image.convertToFormat(QImage::Format_RGB32)) {}
  QSize size() const override { return image_.size(); }
  std::int32_t word(int x, int y) const override {
    const QRgb c = image_.pixel(x, y);
    // Red goes in the lowest byte, as in a bitmap's word: R 1, G 2, B 3 gives 0x030201.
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
std::unique_ptr<LoupePixels> imagePixels(const QImage& image) { return std::make_unique<ImagePixels>(image); }

}  // namespace destreak
