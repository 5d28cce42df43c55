// A deep picture (typed samples at the file's own depth) as the star code
// reads it: levels at its own depth through LevelRows, for the finder, the
// background and the trail fit; and, for what still works in colour words
// (--auto's trial runs), each colour channel mapped linearly onto 0 .. 255.
// Both scales run from `low` to `high`: the format's least value to full
// scale for integers; for floats, which have no fixed full scale, the
// picture's own least and greatest finite values. Grey gives equal red,
// green and blue; alpha is left out; a NaN or BLANK sample makes the pixel
// unreadable (saturated mark, colour word -1): never a star.
#pragma once

#include "filter/picture_view.h"
#include "model/sample_view.h"
#include "stars/level_rows.h"

namespace destreak::stars {

class SampleLevels final : public filter::PictureSource, public LevelRows {
 public:
  // `fullScale` is the physical value of full scale (0: none, a float
  // picture without a saturation level); floats are scanned once for their
  // lowest value, and for their range when they have no full scale.
  SampleLevels(const ConstSamples& samples, double fullScale);
  // With a given range (another picture's, to compare the two in the same
  // units).
  SampleLevels(const ConstSamples& samples, double low, double high);

  std::int32_t widthPx() const override { return samples_.layout.widthPx; }
  std::int32_t heightPx() const override { return samples_.layout.heightPx; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override;
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override;
  void readLevels(std::int32_t y, std::int32_t x0, std::int32_t n, float* levels, std::uint8_t* flags,
                  int saturatedChannel) const override;
  double levelQuantum() const override;

  // The physical values of pixels (x0 .. x0+n-1, y), colour channels
  // interleaved (alpha left out).
  void readPhysical(std::int32_t y, std::int32_t x0, std::int32_t n, float* out) const;

  const ConstSamples& samples() const noexcept { return samples_; }
  double low() const noexcept { return low_; }
  double high() const noexcept { return high_; }

 private:
  ConstSamples samples_;
  double low_ = 0, high_ = 1;
};

}  // namespace destreak::stars
