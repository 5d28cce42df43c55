// A decoded bitmap as the filter's picture: what PictureAccess does for a
// held bitmap, without the picture holder (no Qt). BitmapSource only reads
// (the star measurement); BitmapView also writes (the passes, benchmarks
// and tests that work on a Bitmap directly).
#pragma once

#include "filter/picture_view.h"
#include "platform/bitmap.h"

namespace destreak {

namespace detail {
// The reads of a held bitmap, on top of either interface; the calls go
// straight to the bitmap.
template <class Interface>
class BitmapReads : public Interface {
 public:
  explicit BitmapReads(const Bitmap& bitmap) : bitmap_(bitmap) {}
  std::int32_t widthPx() const override { return bitmap_.widthPx(); }
  std::int32_t heightPx() const override { return bitmap_.heightPx(); }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override { return bitmap_.pixel(x, y); }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    bitmap_.readRow(y, x0, n, out);
  }
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const override {
    bitmap_.readColumn(x, y0, n, out);
  }
  void prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const override {
    bitmap_.prefetchRow(y, x0, n, forWrite);
  }

 private:
  const Bitmap& bitmap_;
};
}  // namespace detail

class BitmapSource : public detail::BitmapReads<filter::PictureSource> {
 public:
  using BitmapReads::BitmapReads;
};

class BitmapView : public detail::BitmapReads<filter::PictureSink> {
 public:
  explicit BitmapView(Bitmap& bitmap) : BitmapReads(bitmap), bitmap_(bitmap) {}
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
