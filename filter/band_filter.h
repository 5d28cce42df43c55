// The two passes a band of rows at a time, for a caller that writes the
// result as it is made (destreak-cli) and so needs neither planes for the
// whole picture nor a second copy of it. A band's output rows are exactly
// what samplingPass then darkestPass give over the whole picture: the
// darkest pass reads only the planes, and a band's planes hold every cell
// that the searches of its rows read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/darkest_kernel.h"
#include "filter/picture_view.h"
#include "filter/sampling_kernel.h"

namespace destreak::filter {

// One worker's tile buffers.
struct BandScratch {
  SamplingScratch sampling;
  DarkestScratch darkest;
};

class BandFilter {
 public:
  // For a step with a window length of at least 1: X = Y = 0 fails in
  // darkestPass, which the caller runs for it instead. Bands hold at most
  // `bandRows` rows.
  BandFilter(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
             std::int32_t bandRows);

  // The rows above and below a band that its searches read, together, on a
  // picture the window fits in; -1 for X = Y = 0.
  static std::int32_t rowReach(std::int32_t stepX, std::int32_t stepY);

  std::int32_t bandRows() const noexcept { return bandRows_; }
  // The picture rows that band [y0, y1) reads: [firstInputRow, endInputRow).
  std::int32_t firstInputRow(std::int32_t y0) const noexcept;
  std::int32_t endInputRow(std::int32_t y1) const noexcept;
  // Cells of each of a worker's two band planes.
  std::size_t planeCells() const noexcept;

  // Writes into `output` the pixels of rows [y0, y1) that the darkest pass
  // writes (the rest are left alone), from `input`, through the planes
  // `colors` and `levels` of planeCells() cells each. Safe from several
  // threads at once with distinct planes, scratch and output rows.
  void run(const PictureSource& input, PictureSink& output, std::int32_t y0, std::int32_t y1,
           std::int32_t* colors, std::int32_t* levels, BandScratch& scratch) const;

 private:
  std::int32_t widthPx_, heightPx_, bandRows_;
  bool writes_ = false;  // whether the pass writes any pixel at all
  std::int32_t planeRows_ = 0;
  DarkestSearch search_;
};

}  // namespace destreak::filter
