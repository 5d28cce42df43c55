// A literal transcription of the two passes, kept as the yardstick for the
// fast engine: one pixel read or write at a time through pixel()/setPixel(),
// every offset and every progress percentage worked out afresh with the one
// R (rounding.h), each sample put to the search's rule (darkest_rule.h) in
// turn, every progress report in order, nothing hoisted or reordered. The
// planes are the full ones; every cell is checked against them.
#pragma once

#include <cstdint>

#include "filter/passes.h"

namespace destreak::filter::reference {

void samplingPass(const PictureSource& picture, std::int32_t widthPx, std::int32_t heightPx,
                  PlanesRef planes, const ProgressFn& progress);

void darkestPass(PictureSink& picture, std::int32_t stepX, std::int32_t stepY,
                 std::int32_t widthPx, std::int32_t heightPx, PlanesRef planes,
                 const ProgressFn& progress);

}  // namespace destreak::filter::reference
