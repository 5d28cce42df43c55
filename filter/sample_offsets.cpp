/*
 * Turns a step into its search window and the rounded pixel offsets along it, using 64-bit
 * products so that h times a step component does not overflow.
 */
#include "filter/sample_offsets.h"

#include <algorithm>
#include <cstdlib>

#include "filter/darkest_rule.h"
#include "filter/rounding.h"

namespace destreak::filter {

SampleWindow sampleWindow(std::int32_t stepX, std::int32_t stepY) {
  const std::int64_t length = std::max(std::llabs(stepX), std::llabs(stepY));
  return {length, length / 2};
}

SampleOffset sampleOffset(std::int64_t h, std::int32_t stepX, std::int32_t stepY,
                          std::int64_t length) {
  // Step (4, 2) has length 4, so h = 1 gives (1, R(2 / 4)) = (1, 0), the half going to the even 0.
  return {static_cast<std::int32_t>(roundQuotientHalfEven(h * stepX, length)),
          static_cast<std::int32_t>(roundQuotientHalfEven(h * stepY, length))};
}

std::vector<SampleOffset> sampleOffsets(std::int32_t stepX, std::int32_t stepY) {
  const SampleWindow window = sampleWindow(stepX, stepY);
  std::vector<SampleOffset> offsets;
  // With half = 0 the list still reaches kStartH, the offset used when no sample is searched.
  const std::int64_t last = std::max(window.half, kStartH);
  offsets.reserve(static_cast<std::size_t>(last + window.half + 1));
  for (std::int64_t h = -window.half; h <= last; ++h) {
    offsets.push_back(sampleOffset(h, stepX, stepY, window.length));
  }
  return offsets;
}

}  // namespace destreak::filter
