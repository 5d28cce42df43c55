// The Apply's passes over a picture held whole: the sampling pass, then the
// darkest-pixel pass (through options.passSink when set, options.afterPass
// after it), options.repeat times. The same for the window's picture holder
// and for destreak-cli's bitmaps; the caller has checked the size against
// the planes and writes the result.
#pragma once

#include <cstdint>

#include "commands/apply_options.h"
#include "filter/picture_view.h"
#include "filter/planes.h"

namespace destreak {

void runApplyPasses(filter::PictureSink& picture, std::int32_t stepX, std::int32_t stepY, filter::PlanesRef planes,
                    const filter::ProgressFn& progress, const ApplyOptions& options);

}  // namespace destreak
