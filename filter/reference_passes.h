// A literal transcription of the two passes, kept as the yardstick for the
// fast engine: one pixel read or write at a time through pixel()/setPixel(),
// one double division and round-half-even per offset and per pixel, every
// progress report in order, nothing hoisted or reordered.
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
