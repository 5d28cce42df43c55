// The colour plane as a picture: after an Apply it holds every pixel of the
// picture as it was before that Apply (the sampling pass copies each one,
// and the darkest-pixel pass only reads it), so the window can show and
// measure the earlier picture without keeping a copy of its own. Valid
// until the next Apply's sampling pass.
#pragma once

#include <cstdint>

#include "filter/picture_view.h"
#include "filter/planes.h"

namespace destreak {

class PlaneSource : public filter::PictureSource {
 public:
  PlaneSource(const std::int32_t* colours, std::int32_t widthPx, std::int32_t heightPx)
      : colours_(colours), widthPx_(widthPx), heightPx_(heightPx) {}
  std::int32_t widthPx() const override { return widthPx_; }
  std::int32_t heightPx() const override { return heightPx_; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override {
    if (x < 0 || y < 0 || x >= widthPx_ || y >= heightPx_) return -1;
    return colours_[filter::cellIndex(x, y)];
  }
  // A column is contiguous in the plane.
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const override {
    if (x < 0 || x >= widthPx_ || y0 < 0 || y0 + n > heightPx_) {
      filter::PictureSource::readColumn(x, y0, n, out);
      return;
    }
    const std::int32_t* column = colours_ + filter::cellIndex(x, y0);
    for (std::int32_t i = 0; i < n; ++i) out[i] = column[i];
  }

 private:
  const std::int32_t* colours_;
  std::int32_t widthPx_, heightPx_;
};

}  // namespace destreak
