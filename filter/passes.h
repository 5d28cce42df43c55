// The two passes of Apply over a picture view and the planes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "filter/picture_view.h"
#include "filter/planes.h"

namespace destreak::filter {

// Receives each caption text ("Quantization 12%", "Computing 40%") in the
// order the passes define; a text equal to the one before may be left out.
using ProgressFn = std::function<void(std::string_view caption)>;

struct EngineOptions {
  int threads = 0;  // 0: all cores
};

// Fills cells x < W, y < H of both planes from the picture.
void samplingPass(const PictureSource& picture, std::int32_t widthPx, std::int32_t heightPx,
                  PlanesRef planes, const ProgressFn& progress, const EngineOptions& options = {});

// Rewrites the picture outside the border band from the planes along (x, y).
// Throws EInvalidOp for x = y = 0 at the first pixel, before writing.
void darkestPass(PictureSink& picture, std::int32_t stepX, std::int32_t stepY,
                 std::int32_t widthPx, std::int32_t heightPx, PlanesRef planes,
                 const ProgressFn& progress, const EngineOptions& options = {});

}  // namespace destreak::filter
