// The filter's view of a picture, split into what reads and what writes. The
// bulk calls are exactly equivalent to the single-pixel ones and are what the
// fast engine uses. Implementations throw (for instance EInvalidOperation for a picture
// that holds no bitmap) from the first access.
//
// With EngineOptions.threads other than 1 the passes call the bulk functions
// from several threads at once: reads of the picture concurrently with each
// other, and writes of disjoint row runs whose inner ends fall on multiples
// of 64 pixels (so no two threads ever touch the same byte, even at 1 bit
// per pixel). pixel() and setPixel() are only used by one thread at a time.
#pragma once

#include <cstdint>

namespace destreak::filter {

// A colour word: red in the low byte, green, blue, high byte 0.
using ColourWord = std::int32_t;

// What reads a picture: its size and exact pixel access, one pixel at a time
// or a run of a row or a column at once. The bulk calls default to the
// single-pixel one; a fast implementation overrides them.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual std::int32_t widthPx() const = 0;
  virtual std::int32_t heightPx() const = 0;

  virtual ColourWord pixel(std::int32_t x, std::int32_t y) const = 0;

  // Pixels (x0 .. x0+n-1, y) and (x, y0 .. y0+n-1).
  virtual void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, ColourWord* out) const {
    for (std::int32_t i = 0; i < n; ++i) out[i] = pixel(x0 + i, y);
  }
  virtual void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, ColourWord* out) const {
    for (std::int32_t i = 0; i < n; ++i) out[i] = pixel(x, y0 + i);
  }

  // A hint that the pixels (x0 .. x0+n-1, y) are read (or, with forWrite,
  // written) soon, so that their memory can be fetched ahead. It has no
  // effect on any result, is safe from several threads, may ignore any
  // part outside the picture, and costs nothing when not overridden. The
  // passes walk the picture down a block of columns, where each row run
  // sits a whole row from the last and no hardware prefetcher follows.
  virtual void prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const {
    static_cast<void>(y), static_cast<void>(x0), static_cast<void>(n), static_cast<void>(forWrite);
  }
};

// What the darkest-pixel pass writes into: a source that also takes pixels.
class PictureSink : public PictureSource {
 public:
  virtual void setPixel(std::int32_t x, std::int32_t y, ColourWord colour) = 0;

  virtual void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const ColourWord* in) {
    for (std::int32_t i = 0; i < n; ++i) setPixel(x0 + i, y, in[i]);
  }
  virtual void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const ColourWord* in) {
    for (std::int32_t i = 0; i < n; ++i) setPixel(x, y0 + i, in[i]);
  }
};

// The read side passed on to another picture, on top of either interface: a
// wrapper that changes only what it writes (or only how it is held) derives
// from this and overrides the rest. `Source` is any type with these reads:
// a concrete one (a decoded bitmap) is called directly, not through a
// second virtual call.
template <class Interface, class Source = PictureSource>
class ForwardedReads : public Interface {
 public:
  explicit ForwardedReads(const Source& picture) : source_(picture) {}
  std::int32_t widthPx() const override { return source_.widthPx(); }
  std::int32_t heightPx() const override { return source_.heightPx(); }
  ColourWord pixel(std::int32_t x, std::int32_t y) const override { return source_.pixel(x, y); }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, ColourWord* out) const override {
    source_.readRow(y, x0, n, out);
  }
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, ColourWord* out) const override {
    source_.readColumn(x, y0, n, out);
  }
  void prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const override {
    source_.prefetchRow(y, x0, n, forWrite);
  }

 private:
  const Source& source_;
};

}  // namespace destreak::filter
