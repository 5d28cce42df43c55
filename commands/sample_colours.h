// A deep picture as the colour words the star measurement reads. Each
// colour channel's physical value maps linearly from the picture's range
// onto 0 .. 255: from its lowest value up to full scale (the format's
// maximum for integers, the picture's own maximum for floats), so that the
// finder's saturation limit (a channel near 255) means near full scale and
// its noise-relative thresholds keep their meaning. Grey gives equal red,
// green and blue; alpha is left out; a pixel with a NaN sample reads as the
// unreadable word -1, which no kept star may touch.
#pragma once

#include "filter/picture_view.h"
#include "codecs/sample_picture.h"
#include "filter/sample_view.h"

namespace destreak {

class SampleColourSource : public filter::PictureSource {
 public:
  // Scans the picture once for its range.
  explicit SampleColourSource(const SamplePicture& picture);
  // With a given range (another picture's, to compare the two).
  SampleColourSource(const SamplePicture& picture, double low, double high);
  std::int32_t widthPx() const override { return picture_.shape().widthPx; }
  std::int32_t heightPx() const override { return picture_.shape().heightPx; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override;
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override;

  double low() const noexcept { return low_; }
  double high() const noexcept { return high_; }

 private:
  double physical(std::int32_t x, std::int32_t y, std::int32_t c) const;
  const SamplePicture& picture_;
  filter::SampleType type_;
  double low_ = 0, high_ = 1, perUnit_ = 255;
};

}  // namespace destreak
