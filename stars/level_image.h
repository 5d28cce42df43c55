// The picture reduced to what star measurement needs: each pixel's level
// (red + green + blue, 0 to 765, the brightness the filter compares; for a
// picture that gives its own levels (LevelRows), 0 to kDeepLevelCount - 1
// at its own depth) and whether any of its channels is at or near full
// scale. Two bytes a pixel, so a 7000 x 5000 picture costs 70 MB instead of
// the 140 MB of colour words.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/picture_view.h"
#include "stars/level_rows.h"

namespace destreak::stars {

class LevelImage {
 public:
  // The high bit flags a saturated (or unreadable) pixel; levels need 10
  // bits from colour words, 14 from a deep picture.
  // The star search keeps its detection mark in a spare bit, so that it
  // needs no mask of its own.
  static constexpr std::uint16_t kSaturatedBit = 0x8000;
  static constexpr std::uint16_t kCandidateBit = 0x4000;
  static constexpr std::uint16_t kLevelMask = 0x3FFF;
  // Levels of colour words: 0 .. 765.
  static constexpr int kColourLevelCount = 766;

  // Reads every pixel of `picture` in row bands on `threads` threads (0: all
  // cores); the view's read calls must be safe to run concurrently. A pixel
  // is saturated when any channel is at least `saturatedChannel`. Throws
  // EOutOfMemory when the image cannot be had.
  LevelImage(const filter::PictureSource& picture, int saturatedChannel, int threads);

  // An image of the picture's size whose rows are still to be filled, by
  // fillRows() on any threads (each row once). Throws EOutOfMemory.
  explicit LevelImage(const filter::PictureSource& picture);
  void fillRows(const filter::PictureSource& picture, std::int32_t y0, std::int32_t y1, int saturatedChannel);

  std::int32_t widthPx() const noexcept { return widthPx_; }
  std::int32_t heightPx() const noexcept { return heightPx_; }
  const std::uint16_t* row(std::int32_t y) const noexcept {
    return cells_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(widthPx_);
  }
  std::uint16_t* row(std::int32_t y) noexcept {
    return cells_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(widthPx_);
  }
  std::uint16_t* cells() noexcept { return cells_.get(); }
  // How many levels the cells can hold: kColourLevelCount or kDeepLevelCount.
  int levelCount() const noexcept { return levelCount_; }
  int level(std::int32_t x, std::int32_t y) const noexcept { return row(y)[x] & kLevelMask; }
  bool saturated(std::int32_t x, std::int32_t y) const noexcept {
    return (row(y)[x] & kSaturatedBit) != 0;
  }

 private:
  std::int32_t widthPx_ = 0, heightPx_ = 0;
  int levelCount_ = kColourLevelCount;
  // Left uninitialised until the reading threads fill it, so that each
  // thread takes its own pages' first-touch faults instead of one thread
  // zeroing 70 MB first.
  std::unique_ptr<std::uint16_t[]> cells_;
};

// Cells of pixels (x0 .. x0+n-1, y) of either kind of picture, as
// LevelImage holds them; `words` is scratch for colour words.
void readLevelCells(const filter::PictureSource& picture, std::int32_t y, std::int32_t x0, std::int32_t n,
                    std::uint16_t* cells, int saturatedChannel, std::vector<filter::ColourWord>& words);

// The picture's own levels, or nothing for colour words.
inline const LevelRows* levelRowsOf(const filter::PictureSource& picture) noexcept {
  return dynamic_cast<const LevelRows*>(&picture);
}

}  // namespace destreak::stars
