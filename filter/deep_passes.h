// The darkest-pixel pass on deep pictures (16-bit, float, FITS values):
// the same sample offsets, border band, window and tie rule as the BMP
// engine, with a pixel's level the sum of its colour channels' physical
// values. The whole pixel (alpha too) is copied from the darkest sample, so
// the result holds only values that were in the picture. A NaN level is
// never the darkest; a pixel whose samples are all NaN keeps its own value.
#pragma once

#include <cstdint>

#include "filter/passes.h"
#include "filter/sample_view.h"

namespace destreak::filter {

// Writes every pixel of `result` (the same picture as `source`, at strides
// of its own, separate storage that no two of its samples share): the
// pass's pixels, and the source's own everywhere else. Throws
// EPictureTooLarge above 7000 x 5000, EInvalidOp for x = y = 0 on a
// picture with a pixel (before writing anything), std::invalid_argument for
// a zero scale or a result of another type, size, channels or scaling. Progress is reported in the darkest
// phase as the share of rows done.
void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX,
                     std::int32_t stepY, const ProgressFn& progress, const EngineOptions& options = {});

}  // namespace destreak::filter
