// The darkest-pixel pass on deep pictures (16-bit, float, FITS values):
// the same sample offsets, border band and window as the BMP engine and the
// search of darkest_rule.h, with a pixel's level the sum of its colour
// channels' physical values. The whole pixel (alpha too) is copied from the
// darkest sample, so the result holds only values that were in the picture.
// A NaN level is never the darkest; a pixel whose samples are all NaN keeps
// its own value. The pass holds no planes, so no size is too large for it;
// destreak-cli's limit is the codecs' (platform/sample_picture.h).
#pragma once

#include <cstdint>

#include "filter/passes.h"
#include "filter/sample_view.h"

namespace destreak::filter {

// Writes every pixel of `result` (same layout as `source`, separate
// storage): the pass's pixels, and the source's own everywhere else.
// Throws EInvalidOp for x = y = 0 on a picture with a pixel (before writing
// anything), std::invalid_argument for a zero scale or layouts that differ. Progress is reported in the darkest
// phase as the share of rows done.
void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX,
                     std::int32_t stepY, const ProgressFn& progress, const EngineOptions& options = {});

}  // namespace destreak::filter
