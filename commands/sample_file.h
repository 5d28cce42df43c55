// The command-line tool's Apply for TIFF, PNG and FITS files held whole at
// the file's own depth: the filter's view of the samples, the deep
// darkest-pixel pass, and the HISTORY text the result records.
#pragma once

#include <cstdint>
#include <string>

#include "filter/passes.h"
#include "filter/sample_view.h"
#include "codecs/sample_picture.h"

namespace destreak {

// The filter's sample type of a codec's.
filter::SampleType sampleTypeOf(SampleKind kind);

// The filter's view of a picture.
filter::ConstSamples sampleView(const SamplePicture& picture);
filter::Samples sampleView(SamplePicture& picture);

// The HISTORY text of a run: "destreak-cli 0.2: darkest-pixel pass along
// (5, 3)", with ", applied N times" for a repeat.
std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat);

// The deep darkest-pixel pass `repeat` times; `picture` holds the result
// afterwards.
void runSamplePasses(SamplePicture& picture, std::int32_t stepX, std::int32_t stepY, int repeat,
                     const filter::ProgressFn& progress, const filter::EngineOptions& engine = {});

}  // namespace destreak
