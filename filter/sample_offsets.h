// The search window of the darkest-pixel pass for a step (X, Y): the window
// length c = max(|X|, |Y|), the half window d = c div 2 and the sample
// offsets (R(h X / c), R(h Y / c)) for h = -d .. d - 1, worked out once per
// pass. c is formed in 64 bits so that X or Y = -2^31 has a length (2^31)
// instead of overflowing.
#pragma once

#include <cstdint>
#include <vector>

namespace destreak::filter {

struct SampleOffset {
  std::int32_t dx, dy;
  friend bool operator==(const SampleOffset&, const SampleOffset&) = default;
};

struct SampleWindow {
  std::int64_t length = 0;  // c
  std::int64_t half = 0;    // d
};

SampleWindow sampleWindow(std::int32_t stepX, std::int32_t stepY);

// The offset for h: (R(h X / c), R(h Y / c)); EInvalidOp for c = 0.
SampleOffset sampleOffset(std::int64_t h, std::int32_t stepX, std::int32_t stepY,
                          std::int64_t length);

// Offsets for h = -d .. max(d, 1), index h + d: the 2d samples in search
// order, then the offset h = 1 that a pixel whose search never moves its
// best offset (it starts there, darkest_rule.h) takes its colour from.
// Needs c >= 1 and d small enough to matter (the caller only asks when
// pixels are written).
std::vector<SampleOffset> sampleOffsets(std::int32_t stepX, std::int32_t stepY);

}  // namespace destreak::filter
