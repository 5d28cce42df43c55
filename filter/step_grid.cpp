/*
 * Holds one step per region and blends the four nearest regions' steps into a step for any pixel.
 * The constructor validates the grid and turns each step into an axis once, in the same row-by-row
 * order; stepAt then only weights those axes and converts the result back to whole pixels. Nothing
 * changes after construction.
 */
#include "filter/step_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace destreak::filter {

StepGrid::StepGrid(std::int32_t widthPx, std::int32_t heightPx, std::int32_t columns, std::int32_t rows,
                   std::vector<GridStep> steps)
    : widthPx_(widthPx), heightPx_(heightPx), columns_(columns), rows_(rows), steps_(std::move(steps)) {
  if (columns < 1 || rows < 1 || widthPx < 1 || heightPx < 1) throw std::invalid_argument("empty step grid");
  if (steps_.size() != static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {
    throw std::invalid_argument("step grid size");
  }
  axes_.reserve(steps_.size());
  for (const GridStep& s : steps_) {
    // Each component is bounded on its own, not the Euclidean length.
    if (std::abs(s.x) > kMaxGridStep || std::abs(s.y) > kMaxGridStep) throw std::invalid_argument("step too long");
    Axis a;
    a.lengthPx = std::hypot(static_cast<double>(s.x), static_cast<double>(s.y));
    if (a.lengthPx > 0) {
      // Doubling the angle makes opposite steps equal: (3, 4) and (-3, -4) differ by 180 degrees,
      // which becomes a full turn, so they reinforce each other in a blend instead of cancelling.
      const double angle = 2 * std::atan2(static_cast<double>(s.y), static_cast<double>(s.x));
      a.c2 = std::cos(angle);
      a.s2 = std::sin(angle);
    }
    axes_.push_back(a);
  }
}

// Only the combined index is checked by at(), so column must itself be below columns_; otherwise
// the lookup slips into a following row.
const GridStep& StepGrid::region(std::int32_t column, std::int32_t row) const {
  return steps_.at(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column));
}

double StepGrid::centreX(std::int32_t column) const { return (column + 0.5) * widthPx_ / columns_; }
double StepGrid::centreY(std::int32_t row) const { return (row + 0.5) * heightPx_ / rows_; }

namespace {

// The cell of centres a coordinate falls in and the weight of the upper one.
struct Between {
  std::int32_t low = 0, high = 0;
  double t = 0;
};

// With sizePx = 100 and count = 2 the centres are 25 and 75: pos = 40 gives u = 0.3, so low = 0,
// high = 1, t = 0.3. The clamp holds the outer centres' values, and at the last centre low equals
// high with t = 0.
Between between(double pos, double sizePx, std::int32_t count) {
  const double u = std::clamp(pos * count / sizePx - 0.5, 0.0, static_cast<double>(count - 1));
  Between b;
  b.low = std::min(static_cast<std::int32_t>(u), count - 1);
  b.high = std::min(b.low + 1, count - 1);
  b.t = u - b.low;
  return b;
}

}  // namespace

GridStep StepGrid::stepAt(std::int32_t x, std::int32_t y) const {
  const Between bx = between(x + 0.5, widthPx_, columns_), by = between(y + 0.5, heightPx_, rows_);
  const auto axis = [&](std::int32_t c, std::int32_t r) -> const Axis& {
    return axes_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)];
  };
  double c2 = 0, s2 = 0, length = 0;
  const auto add = [&](const Axis& a, double w) {
    c2 += w * a.c2;
    s2 += w * a.s2;
    length += w * a.lengthPx;
  };
  add(axis(bx.low, by.low), (1 - bx.t) * (1 - by.t));
  add(axis(bx.high, by.low), bx.t * (1 - by.t));
  add(axis(bx.low, by.high), (1 - bx.t) * by.t);
  add(axis(bx.high, by.high), bx.t * by.t);
  // Halving undoes the doubling. Equal weights of (10, 0) and (10, 10) blend to 22.5 degrees and
  // length 12.07, which rounds to (11, 5).
  const double angle = std::atan2(s2, c2) / 2;
  GridStep s{static_cast<std::int32_t>(std::lround(length * std::cos(angle))),
             static_cast<std::int32_t>(std::lround(length * std::sin(angle)))};
  if (s.y < 0 || (s.y == 0 && s.x < 0)) s = {-s.x, -s.y};
  if (std::max(std::abs(s.x), std::abs(s.y)) < 2) return {};
  return s;
}

std::int32_t StepGrid::longestLength() const {
  // A blend is never longer than the longest region's length, whose
  // rounding adds at most one.
  double longest = 0;
  for (const Axis& a : axes_) longest = std::max(longest, a.lengthPx);
  // A longest length of 14.14 gives 15 + 1 = 16.
  return static_cast<std::int32_t>(std::ceil(longest)) + 1;
}

}  // namespace destreak::filter
