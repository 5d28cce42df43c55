// Where the darkest-pixel pass may write when only the stars are to be
// rounded (destreak-cli's --star-mask): each detected star's footprint, grown
// by a margin for the faint wings below the detection threshold and along
// the step by the filter's half window d, on both sides. Everything else
// (sky, nebulae, galaxies below the threshold, the noise's own texture) is
// never written, so it stays exactly as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {

class StarMask {
 public:
  StarMask(std::int32_t widthPx, std::int32_t heightPx);
  std::int32_t widthPx() const noexcept { return w_; }
  std::int32_t heightPx() const noexcept { return h_; }
  const std::uint8_t* row(std::int32_t y) const noexcept { return cells_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w_); }
  std::uint8_t* row(std::int32_t y) noexcept { return cells_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w_); }
  bool at(std::int32_t x, std::int32_t y) const noexcept { return row(y)[x] != 0; }
  std::int64_t count() const noexcept;

 private:
  std::int32_t w_, h_;
  std::vector<std::uint8_t> cells_;  // 1: a star's pixel
};

// How far past its footprint a star's wings still hold light worth
// eroding: two and a half times the stars' width as their moments across
// the axis give it (which, cut off at the detection threshold, understate
// it: about two true widths), and at least 2 px. Less leaves faint trail
// ends beside the rounded core (measured: 0.1 more elongation at 1.5).
std::int32_t wingMarginPx(const std::vector<Star>& stars);

// The footprints (StarOptions::keepFootprints) grown by marginPx in every
// direction, then along `step` by the positions the filter samples,
// h = -d .. d. Throws EOutOfMemory.
StarMask makeStarMask(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints, Step step,
                      std::int32_t marginPx);
// The same after a pass whose step varies across the picture (a field
// map): each grown footprint's row run is stretched along the step the
// pass uses at the run's middle, which across one star differs by a
// rounding at most.
using StepAt = std::function<Step(std::int32_t x, std::int32_t y)>;
StarMask makeStarMask(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints,
                      const StepAt& stepAt, std::int32_t marginPx);

// A picture that takes only the writes that fall inside the mask; reads are
// the picture's own. Bulk writes go on as runs, so the passes keep their
// speed and their threads (runs of one thread never share a byte with
// another's: they lie inside that thread's own run).
class MaskedSink : public filter::ForwardedReads<filter::PictureSink> {
 public:
  MaskedSink(filter::PictureSink& picture, const StarMask& mask)
      : ForwardedReads(picture), picture_(picture), mask_(mask) {}
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord colour) override;
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override;
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) override;

 private:
  filter::PictureSink& picture_;
  const StarMask& mask_;
};

}  // namespace destreak::stars
