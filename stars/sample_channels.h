// --star-mask and --keep-flux on a deep picture (typed samples): the mask
// as a stage after the darkest pass, and the picture's colour channels as
// FluxKeeper reads and writes them, in physical values.
#pragma once

#include "model/sample_view.h"
#include "stars/flux_keeper.h"
#include "stars/star_mask.h"

namespace destreak::stars {

class SampleChannels final : public ChannelRows {
 public:
  // `fullScale`: where a restored star must stop (SampleLevels::high() for
  // integers, infinity for floats).
  SampleChannels(const ConstSamples& samples, double fullScale) : samples_(samples), fullScale_(fullScale) {}
  SampleChannels(const Samples& samples, double fullScale)
      : samples_(samples), writable_(samples.origin), fullScale_(fullScale) {}
  std::int32_t widthPx() const override { return samples_.layout.widthPx; }
  std::int32_t heightPx() const override { return samples_.layout.heightPx; }
  int channels() const override { return samples_.layout.levelChannels == 1 ? 1 : 3; }
  double fullScale() const override { return fullScale_; }
  void read(std::int32_t y, std::int32_t x0, std::int32_t n, double* out) const override;
  // Integers rounded and clipped to their type, floats stored as they are.
  void write(std::int32_t y, std::int32_t x0, std::int32_t n, const double* in) override;

 private:
  ConstSamples samples_;
  void* writable_ = nullptr;
  double fullScale_;
};

// The darkest pass's result kept only inside the mask: every sample of a
// pixel outside it (alpha too) is copied back from the pass's source, so
// the sky away from the stars stays byte for byte as it was.
void keepOutsideMask(const ConstSamples& source, const Samples& result, const StarMask& mask);

}  // namespace destreak::stars
