// The darkest-pixel pass on deep pictures (16-bit, float, FITS values):
// the same sample offsets, border band and window as the BMP engine and the
// search of darkest_rule.h, with a pixel's level the sum of its colour
// channels' physical values. The whole pixel (alpha too) is copied from the
// darkest sample, so the result holds only values that were in the picture.
// A NaN level is never the darkest, nor is a pixel with a colour sample
// that is the layout's missing-value mark (SampleLayout::blank); a pixel
// whose samples are all such keeps its own value. The pass holds no
// planes, so no size is too large for it; destreak-cli's limit is the
// codecs' (platform/sample_picture.h).
#pragma once

#include <cstdint>

#include "filter/passes.h"
#include "model/sample_view.h"

namespace destreak::filter {

// Writes every pixel of `result` (the same picture as `source`, at strides
// of its own, separate storage that no two of its samples share): the
// pass's pixels, and the source's own everywhere else. Throws EInvalidOp for
// x = y = 0 on a picture with a pixel (before writing anything),
// std::invalid_argument for a zero scale or a result of another type, size,
// channels or scaling. Progress is reported in the darkest
// phase as the share of rows done.
void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX,
                     std::int32_t stepY, const ProgressFn& progress, const EngineOptions& options = {});

// The banded schedule: rows [y0, y1) of a picture of pictureHeightPx rows,
// computed from its rows [sourceFirstRow, sourceEndRow), which hold every
// row those rows' searches read. The result is exactly those rows of the
// whole-picture pass.
struct DeepRows {
  std::int32_t pictureHeightPx = 0;
  std::int32_t sourceFirstRow = 0;
  std::int32_t y0 = 0, y1 = 0;
  std::int32_t sourceEndRow = 0;
};

// The rows band [y0, y1) of a W x H picture reads. Throws EInvalidOp for
// X = Y = 0, as the pass.
DeepRows deepBandInput(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
                       std::int32_t y0, std::int32_t y1);

// The pass on one band: `source` views rows [sourceFirstRow, sourceEndRow)
// (its origin is row sourceFirstRow), `result` rows [y0, y1) (its origin is
// row y0), both with the whole picture's width and strides. No size limit:
// the caller holds only the band.
void deepDarkestRows(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                     const DeepRows& rows, const ProgressFn& progress, const EngineOptions& options = {});

}  // namespace destreak::filter
