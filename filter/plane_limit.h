// The largest picture the planes hold: 7000 x 5000 pixels. The window's
// planes and the whole-picture schedule's (filter/planes.h) are fixed at
// this size, so a larger picture is refused where it meets them, before any
// of it is read: at the window's Apply, and in destreak-cli from the file's
// header (every format, whichever schedule runs, until the streamed runs
// need no such limit).
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace destreak::filter {

inline constexpr std::int32_t kMaxPictureWidth = 7000;
inline constexpr std::int32_t kMaxPictureHeight = 5000;

constexpr bool fitsPlanes(std::int64_t widthPx, std::int64_t heightPx) {
  return widthPx <= kMaxPictureWidth && heightPx <= kMaxPictureHeight;
}

// The refusal of a widthPx x heightPx picture, naming its size and the limit.
inline EPictureTooLarge pictureTooLarge(std::int64_t widthPx, std::int64_t heightPx) {
  return EPictureTooLarge(Msg::PictureTooLarge, {std::to_string(widthPx), std::to_string(heightPx),
                                                 std::to_string(kMaxPictureWidth), std::to_string(kMaxPictureHeight)});
}

// Throws pictureTooLarge for a size that does not fit the planes.
inline void checkFitsPlanes(std::int64_t widthPx, std::int64_t heightPx) {
  if (!fitsPlanes(widthPx, heightPx)) throw pictureTooLarge(widthPx, heightPx);
}

}  // namespace destreak::filter
