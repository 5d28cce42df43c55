// The darkest-pixel pass on a raw colour frame, a 2 x 2 mosaic of one
// colour per pixel: each of the pattern's four phases, the pixels
// (px + 2i, py + 2j), is a picture of its own, viewed in place at twice the
// strides, and filtered by the deep pass along the step scaled to its grid.
// A pixel thus only ever takes the value of a pixel of its own colour. The
// phases are the same four sets of pixels whatever the pattern's colours or
// offsets, so the pass needs none of them.
#pragma once

#include <array>
#include <cstdint>

#include "filter/deep_passes.h"
#include "model/sample_view.h"

namespace destreak::filter {

// A full-frame step component on a phase's half-size grid: half of it,
// rounded half away from zero (1 -> 1, 3 -> 2, 4 -> 2, 5 -> 3, -5 -> -3), so
// that no step loses its direction and the scaled window covers at least
// the trail's length.
std::int32_t phaseStep(std::int32_t fullFrame);

// Phase (px, py), each 0 or 1, of a picture as a picture of its own: its
// ceil((W - px) / 2) x ceil((H - py) / 2) pixels, in place.
ConstSamples phasePlane(const ConstSamples& whole, std::int32_t px, std::int32_t py);
Samples phasePlane(const Samples& whole, std::int32_t px, std::int32_t py);

// deepDarkestPass on each phase with the step (phaseStep(X), phaseStep(Y)),
// writing every pixel of `result`; the same throws, before anything is
// written. Progress is the share of the four phases' rows done.
void mosaicDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                       const ProgressFn& progress, const EngineOptions& options = {});

// The banded schedule: rows [y0, y1) of the picture, computed from its rows
// [sourceFirstRow, sourceEndRow) (`rows`), which hold every row that each
// phase's band (`phases`, in its own grid, px + 2 py) reads.
struct MosaicRows {
  DeepRows rows;
  std::array<DeepRows, 4> phases{};
};

// The rows band [y0, y1) of a W x H mosaic reads. Any band boundaries do:
// a phase's rows in a band are always a run of its own rows.
MosaicRows mosaicBandInput(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
                           std::int32_t y0, std::int32_t y1);

// The pass on one band, as deepDarkestRows: `source` views the picture rows
// [rows.sourceFirstRow, rows.sourceEndRow), `result` the rows [y0, y1); the
// result is exactly those rows of mosaicDarkestPass.
void mosaicDarkestRows(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                       const MosaicRows& rows, const EngineOptions& options = {});

}  // namespace destreak::filter
