// A literal transcription of the darkest-pixel pass for deep pictures, the
// yardstick for the fast one: one pixel at a time, every level worked out
// afresh from physical values (scale * stored + zero) in doubles, every
// offset worked out afresh (sampleOffset), each sample put to the search's
// rule (darkest_rule.h) in turn, nothing hoisted or reordered.
#pragma once

#include <cstdint>

#include "model/sample_view.h"

namespace destreak::filter::reference {

// The transcription's reads, which the varying-step one shares: a sample's
// index (std::logic_error outside the picture), and a pixel's level, the
// sum of its physical colour values, NaN when one is the missing-value mark.
std::ptrdiff_t sampleIndex(const SampleLayout& layout, std::int64_t x, std::int64_t y, std::int32_t channel);
double level(const ConstSamples& samples, std::int64_t x, std::int64_t y);

// `result` holds a copy of `source` (same layout) and receives the written
// pixels. Throws EInvalidOp for x = y = 0 on a picture with a pixel.
void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX,
                     std::int32_t stepY);

}  // namespace destreak::filter::reference
