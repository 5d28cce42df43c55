// A literal transcription of the varying-step pass, the yardstick for the
// fast one: one pixel at a time, its step asked of the grid, every offset
// worked out afresh (sampleOffset), every level read afresh, each sample
// put to the search's rule in turn.
#pragma once

#include "filter/picture_view.h"
#include "filter/step_grid.h"
#include "model/sample_view.h"

namespace destreak::filter::reference {

// `source` is the picture before the pass; `result` (same size) receives
// the written pixels and is otherwise left alone.
void varyingDarkestPass(const PictureSource& source, PictureSink& result, const StepGrid& grid);

// `result` holds a copy of `source` (same layout) and receives the written
// pixels.
void deepVaryingDarkestPass(const ConstSamples& source, const Samples& result, const StepGrid& grid);

}  // namespace destreak::filter::reference
