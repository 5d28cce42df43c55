// A decoded bitmap as the filter's picture: what PictureAccess does for a
// held bitmap, without the picture holder (no Qt). BitmapSource only reads
// (the star measurement); BitmapView also writes (the passes, benchmarks
// and tests that work on a Bitmap directly).
#pragma once

#include "filter/picture_view.h"
#include "codecs/bitmap.h"

namespace destreak {

class BitmapSource : public filter::ForwardedReads<filter::PictureSource, Bitmap> {
 public:
  using ForwardedReads::ForwardedReads;
};

class BitmapView : public filter::ForwardedReads<filter::PictureSink, Bitmap> {
 public:
  explicit BitmapView(Bitmap& bitmap) : ForwardedReads(bitmap), bitmap_(bitmap) {}
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord c) override { bitmap_.setPixel(x, y, c); }
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override {
    bitmap_.writeRow(y, x0, n, in);
  }
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) override {
    bitmap_.writeColumn(x, y0, n, in);
  }

 private:
  Bitmap& bitmap_;
};

}  // namespace destreak
