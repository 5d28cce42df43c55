// The two passes of Apply over a picture view and the planes.
#pragma once

#include <cstdint>

#include "filter/picture_view.h"
#include "filter/planes.h"
#include "filter/progress.h"

namespace destreak::filter {

struct EngineOptions {
  int threads = 0;  // 0: all cores
};

// Both take planes that hold the picture (PlanesRef::holds): the caller has
// refused a larger picture with its message (checkFitsPlanes) where the user
// meets it. Planes that do not hold it are a fault of the caller's, thrown
// as std::invalid_argument before anything else.

// Fills cells x < W, y < H of both planes from the picture.
void samplingPass(const PictureSource& picture, std::int32_t widthPx, std::int32_t heightPx,
                  PlanesRef planes, const ProgressFn& progress, const EngineOptions& options = {});

// Rewrites the picture outside the border band from the planes along (x, y).
// Throws EInvalidOp for x = y = 0 at the first pixel, before writing.
void darkestPass(PictureSink& picture, std::int32_t stepX, std::int32_t stepY,
                 std::int32_t widthPx, std::int32_t heightPx, PlanesRef planes,
                 const ProgressFn& progress, const EngineOptions& options = {});

}  // namespace destreak::filter
