// The picture holder as the filter's picture view. Its size is the held
// graphic's; every pixel access goes to the held bitmap, so an icon or a
// metafile fails with EInvalidOperation at the first access, as asking such
// a picture for its bitmap does. The bulk calls are the bitmap's row and
// column paths.
#pragma once

#include <cstdint>

#include "filter/picture_view.h"
#include "commands/picture.h"

namespace destreak {

class PictureAccess : public filter::PictureSink {
 public:
  explicit PictureAccess(Picture& picture) : picture_(picture) {}

  std::int32_t widthPx() const override { return picture_.widthPx(); }
  std::int32_t heightPx() const override { return picture_.heightPx(); }

  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override;
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord colour) override;
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override;
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override;
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const override;
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) override;
  void prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const override;

 private:
  Picture& picture_;
};

}  // namespace destreak
