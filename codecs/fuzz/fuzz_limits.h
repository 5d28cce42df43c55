// Limits for the fuzz targets: small enough that no input, however its
// header lies, makes one run allocate more than a few megabytes, so the
// fuzzer spends its time on parsing rather than on zeroing memory.
#pragma once

#include "codecs/bmp_limits.h"

namespace destreak::fuzz {

inline constexpr BmpLimits kLimits{.maxDimensionPx = 1 << 14, .maxPixelBytes = 4u << 20};

}  // namespace destreak::fuzz
