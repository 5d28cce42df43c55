// The two pixel planes: PixelColors holds each pixel's colour word, PixelLevels
// its level. Column-major: cell (x, y) is element x * kMaxPictureHeight + y,
// so a column is contiguous and neighbouring rows are neighbouring cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filter/plane_limit.h"

namespace destreak::filter {

inline constexpr std::size_t kPlaneCells =
    static_cast<std::size_t>(kMaxPictureWidth) * kMaxPictureHeight;

constexpr std::size_t cellIndex(std::int32_t x, std::int32_t y) {
  return static_cast<std::size_t>(x) * kMaxPictureHeight + static_cast<std::size_t>(y);
}

// A non-owning pair of planes, each kPlaneCells cells; the window's planes
// live inside the window object, the command-line tool owns a Planes.
//
// The kernels also run on a band of rows: planes of `columnCells` cells per
// column holding rows firstRow .. firstRow + columnCells - 1, so that a
// caller can filter a picture a band at a time in far less memory. The
// defaults are the full planes.
struct PlanesRef {
  std::int32_t* colors;  // PixelColors
  std::int32_t* levels;  // PixelLevels
  std::int32_t columnCells = kMaxPictureHeight;
  std::int32_t firstRow = 0;
  std::size_t cells = kPlaneCells;  // in each plane

  std::size_t cell(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(x) * static_cast<std::size_t>(columnCells) +
           static_cast<std::size_t>(y - firstRow);
  }

  // Whether there is a cell for every pixel of a widthPx x heightPx
  // picture. The passes' precondition: whoever hands them the planes has
  // refused what does not fit (checkFitsPlanes for the full planes).
  bool holds(std::int32_t widthPx, std::int32_t heightPx) const noexcept {
    if (widthPx <= 0 || heightPx <= 0) return true;
    return firstRow == 0 && heightPx <= columnCells &&
           static_cast<std::size_t>(widthPx) * static_cast<std::size_t>(columnCells) <= cells;
  }
};

// Owning, zero-filled, move-only planes (2 x 140 MB). Throws EOutOfMemory
// when the memory cannot be had.
class Planes {
 public:
  Planes();
  Planes(Planes&&) noexcept = default;
  Planes& operator=(Planes&&) noexcept = default;
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  PlanesRef ref() noexcept { return {colors_.get(), levels_.get()}; }

 private:
  struct FreeCells { void operator()(std::int32_t* cells) const noexcept; };
  std::unique_ptr<std::int32_t[], FreeCells> colors_, levels_;
};

}  // namespace destreak::filter
