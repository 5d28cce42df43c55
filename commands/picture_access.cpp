#include "commands/picture_access.h"

#include <utility>

namespace destreak {

// Picture::bitmap() is asked afresh for every access: it is what throws for
// an icon or a metafile, and it costs a kind check, nothing per pixel of a
// bulk run.

filter::ColourWord PictureAccess::pixel(std::int32_t x, std::int32_t y) const {
  return std::as_const(picture_).bitmap().pixel(x, y);
}

void PictureAccess::setPixel(std::int32_t x, std::int32_t y, filter::ColourWord colour) {
  picture_.bitmap().setPixel(x, y, colour);
}

void PictureAccess::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const {
  std::as_const(picture_).bitmap().readRow(y, x0, n, out);
}

void PictureAccess::writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) {
  picture_.bitmap().writeRow(y, x0, n, in);
}

void PictureAccess::readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const {
  std::as_const(picture_).bitmap().readColumn(x, y0, n, out);
}

void PictureAccess::writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) {
  picture_.bitmap().writeColumn(x, y0, n, in);
}

void PictureAccess::prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const {
  // A hint never fails: for a graphic without a bitmap it does nothing, and
  // the next real access throws.
  if (picture_.kind() == GraphicKind::Bitmap) std::as_const(picture_).bitmap().prefetchRow(y, x0, n, forWrite);
}

}  // namespace destreak
