// The command-line tool's Apply for TIFF, PNG and FITS files held whole at
// the file's own depth: the deep darkest-pixel pass over the picture's
// samples, and the HISTORY text the result records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filter/passes.h"
#include "model/sample_view.h"
#include "codecs/sample_picture.h"

namespace destreak {

// The HISTORY text of a run: "destreak-cli 0.2: darkest-pixel pass along
// (5, 3)", with ", applied N times" for a repeat.
std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat);
// The same for a run along a field map of columns x rows regions.
std::string mapHistory(std::int32_t columns, std::int32_t rows, int repeat);

// What runs after each pass on what it read and what it wrote: the star
// mask kept and the stars' sky and light put back (--star-mask,
// --keep-flux), a stage between the pass and the write.
using SampleStage = std::function<void(const ConstSamples& source, const Samples& result)>;

// The deep darkest-pixel pass `repeat` times, each followed by `afterPass`
// when it is set; `picture` holds the result afterwards.
void runSamplePasses(SamplePicture& picture, std::int32_t stepX, std::int32_t stepY, int repeat,
                     const filter::ProgressFn& progress, const filter::EngineOptions& engine = {},
                     const SampleStage& afterPass = {});

}  // namespace destreak
