// The darkest-pixel pass with a step of each pixel's own (step_grid.h): a
// trail that turns across the frame (field rotation, coma) undone region by
// region. Each pixel is searched as the single-step pass searches it
// (sample offsets, start, rule: darkest_rule.h) along the step the grid
// gives it, and is written only when it lies that step's half window from
// every edge; a pixel whose step is (0, 0) keeps its own value. The levels
// are read from the picture as it was before the pass, as in the
// single-step passes.
#pragma once

#include "filter/picture_view.h"
#include "filter/progress.h"
#include "filter/step_grid.h"
#include "model/sample_view.h"

namespace destreak::filter {

// Colour words: a pixel's level is its colour level (level.h), the search
// starts at kColourStartLevel. `picture`'s size must be the grid's
// (std::invalid_argument otherwise).
// Rows are searched on `threads` threads (0: every core); the result is the
// same on any count.
void varyingDarkestPass(PictureSink& picture, const StepGrid& grid, const ProgressFn& progress, int threads = 0);

// Deep samples, as deepDarkestPass: `result` (the source's layout, separate
// storage) gets every pixel, the pass's or the source's own.
void deepVaryingDarkestPass(const ConstSamples& source, const Samples& result, const StepGrid& grid,
                            const ProgressFn& progress, int threads = 0);

}  // namespace destreak::filter
