// The picture reduced to what star measurement needs: each pixel's level
// (red + green + blue, 0 to 765, the brightness the filter compares; for a
// picture that gives its own levels (LevelRows), 0 to kDeepLevelCount - 1
// at its own depth, unrounded) and whether any of its channels is at or
// near full scale. A float and a byte of marks a pixel: whole levels from
// colour words are exact in a float, and a deep picture keeps what lies
// between them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/picture_view.h"
#include "stars/level_rows.h"

namespace destreak::stars {

class LevelImage {
 public:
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
  const float* row(std::int32_t y) const noexcept { return levels_.get() + offset(y); }
  float* row(std::int32_t y) noexcept { return levels_.get() + offset(y); }
  const std::uint8_t* flagRow(std::int32_t y) const noexcept { return flags_.get() + offset(y); }
  std::uint8_t* flagRow(std::int32_t y) noexcept { return flags_.get() + offset(y); }
  std::uint8_t* flags() noexcept { return flags_.get(); }
  const std::uint8_t* flags() const noexcept { return flags_.get(); }
  // Whole numbers 0 .. 765 (colour words), or a deep picture's levels.
  bool wholeLevels() const noexcept { return whole_; }
  // The smallest difference between two levels: 1 for colour words, the
  // deep picture's own (0 for floating-point samples).
  double quantum() const noexcept { return quantum_; }
  float level(std::int32_t x, std::int32_t y) const noexcept { return row(y)[x]; }
  bool saturated(std::int32_t x, std::int32_t y) const noexcept { return (flagRow(y)[x] & kSaturatedFlag) != 0; }

 private:
  std::size_t offset(std::int32_t y) const noexcept {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(widthPx_);
  }
  std::int32_t widthPx_ = 0, heightPx_ = 0;
  bool whole_ = true;
  double quantum_ = 1;
  // Left uninitialised until the reading threads fill them, so that each
  // thread takes its own pages' first-touch faults instead of one thread
  // zeroing them all first.
  std::unique_ptr<float[]> levels_;
  std::unique_ptr<std::uint8_t[]> flags_;
};

// Levels and marks of pixels (x0 .. x0+n-1, y) of either kind of picture,
// as LevelImage holds them; `words` is scratch for colour words.
void readLevelRow(const filter::PictureSource& picture, std::int32_t y, std::int32_t x0, std::int32_t n, float* levels,
                  std::uint8_t* flags, int saturatedChannel, std::vector<filter::ColourWord>& words);

// The picture's own levels, or nothing for colour words.
inline const LevelRows* levelRowsOf(const filter::PictureSource& picture) noexcept {
  return dynamic_cast<const LevelRows*>(&picture);
}

}  // namespace destreak::stars
