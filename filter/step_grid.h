// A step that varies across the picture: one step per region of a grid of
// columns x rows equal regions, each region's step holding at its centre,
// and every pixel's own step worked out between the four nearest centres.
// A trail has no sign, so the steps are blended as axes: their doubled
// angles' unit vectors and their Euclidean lengths, each bilinearly, then
// rounded to the nearest whole step (with Y >= 0, and X > 0 when Y = 0, as
// --auto writes a step). A neighbouring pixel's step differs from its own
// by a rounding at most, so no border between regions shows. Beyond the
// outer centres the nearest centre's value holds.
#pragma once

#include <cstdint>
#include <vector>

namespace destreak::filter {

struct GridStep {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const GridStep&, const GridStep&) = default;
};

class StepGrid {
 public:
  // `steps` holds columns * rows steps, row by row. Throws
  // std::invalid_argument for an empty grid, a size that does not match,
  // or a step longer than kMaxGridStep.
  StepGrid(std::int32_t widthPx, std::int32_t heightPx, std::int32_t columns, std::int32_t rows,
           std::vector<GridStep> steps);

  std::int32_t widthPx() const { return widthPx_; }
  std::int32_t heightPx() const { return heightPx_; }
  std::int32_t columns() const { return columns_; }
  std::int32_t rows() const { return rows_; }
  const GridStep& region(std::int32_t column, std::int32_t row) const;
  // The centre of a region, in pixels.
  double centreX(std::int32_t column) const;
  double centreY(std::int32_t row) const;

  // The pixel's own step; (0, 0) where the blended length is under 2, which
  // the passes leave as it is: a half window of 0 would shift it by a pixel.
  GridStep stepAt(std::int32_t x, std::int32_t y) const;

  // The longest step any pixel can get: its half window is the widest
  // margin the passes leave at the edges.
  std::int32_t longestLength() const;

 private:
  struct Axis {
    double c2 = 1, s2 = 0, lengthPx = 0;
  };
  std::int32_t widthPx_, heightPx_, columns_, rows_;
  std::vector<GridStep> steps_;
  std::vector<Axis> axes_;
};

// Regions' steps are about a trail's length; far longer ones are a typing
// slip, and would make the edge margins swallow the picture.
inline constexpr std::int32_t kMaxGridStep = 1000;

}  // namespace destreak::filter
