// A literal transcription of the darkest-pixel pass for deep pictures, the
// yardstick for the fast one: one pixel at a time, every level worked out
// afresh from physical values (scale * stored + zero) in doubles, every
// offset worked out afresh (sampleOffset), each sample put to the search's
// rule (darkest_rule.h) in turn, nothing hoisted or reordered.
#pragma once

#include <cstdint>

#include "model/sample_view.h"

namespace destreak::filter::reference {

// `result` holds a copy of `source` (same layout) and receives the written
// pixels. Throws EInvalidOp for x = y = 0 on a picture with a pixel.
void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX,
                     std::int32_t stepY);

}  // namespace destreak::filter::reference
