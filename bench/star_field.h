// A synthetic sky for timing and for tests that need a large realistic
// picture: a noisy dark background with stars of many brightnesses, each
// drawn as a short trail along one direction, as a mount that tracked badly
// leaves them.
#pragma once

#include <cstdint>

#include "codecs/bitmap.h"

namespace destreak::bench {

struct StarFieldOptions {
  std::int32_t widthPx = 7000;
  std::int32_t heightPx = 5000;
  double trailX = 5.0, trailY = 3.0;  // the trail of every star, in pixels
  std::int32_t starCount = 30000;
  std::uint32_t seed = 1;
};

// A 24-bit bitmap (40-byte header, no colour table, bottom-up).
Bitmap makeStarField(const StarFieldOptions& options = {});

}  // namespace destreak::bench
