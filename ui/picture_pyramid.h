// The picture held at each zoom below 1:1: level k is the picture reduced
// by 2^k in each direction, each pixel the mean of the 2^k x 2^k pixels it
// covers (a partial block at the right or bottom edge averages what it
// has). Made on a worker thread when the picture changes, so that drawing
// any zoom only ever touches about a window's worth of pixels.
//
// Memory: the window keeps two pyramids (the picture and the one before the
// last Apply, whose own pixels are a snapshot of the picture's bytes), and
// the two together stay within 1.5 x the picture's own bytes. A 24-bit picture
// keeps every level from 1/2 on (2 x 4/9 of its size); a picture of fewer
// bits per pixel starts at a coarser level, and the zooms above that level
// are drawn from the picture itself or from the first level kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include <QImage>
#include <QSize>

#include "ui/loupe_pixels.h"

namespace destreak {

class PicturePyramid {
 public:
  // Levels are made down to the first one whose longer side is at most this.
  static constexpr int kSmallestSidePx = 64;

  // The bytes a pyramid of `size` from level `first` on takes.
  static std::size_t bytesFor(QSize size, int first);
  // The finest first level (1 or more) with which two pyramids fit in
  // 1.5 x `ownBytes`.
  static int firstLevelFor(QSize size, std::size_t ownBytes);

  // Reduces `pixels` on up to `threads` of the worker threads (0: all
  // cores). Gives up and returns nothing as soon as `cancel` is set, or
  // when the first level's memory cannot be had.
  static std::optional<PicturePyramid> build(const LoupePixels& pixels, int first, const std::atomic<bool>& cancel,
                                             int threads = 0);

  QSize pictureSize() const { return size_; }
  int firstLevel() const { return first_; }
  int lastLevel() const { return first_ + static_cast<int>(levels_.size()) - 1; }
  // Level k, or null when it is not kept.
  const QImage* level(int k) const;
  std::size_t bytes() const;

 private:
  QSize size_;
  int first_ = 1;
  std::vector<QImage> levels_;
};

}  // namespace destreak
