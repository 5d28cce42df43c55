// destreak-cli's trail options: --estimate measures each picture's trail
// and prints it, --auto applies the measured step, --report prints how
// round the stars were before and after a run. Every printed line is one
// JSON object, so that scripts can read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"
#include "stars/trail_estimate.h"

namespace destreak::cli {

// Measures the held bitmap's stars and their common trail. Throws
// ETooFewStars, or EInvalidOperation for an icon or a metafile.
stars::TrailEstimate estimatePicture(const Picture& picture);

// --estimate's line: {"file", "x", "y", "stars", "medianElongation",
// "angleDeg", "lengthPx", "momentLengthPx", "coherence"}.
std::string estimateLine(std::string_view file, const stars::TrailEstimate& estimate);

// The X and Y texts --auto applies, as destreak-cli X Y FILE would take them.
// Throws ENothingToApply for a step shorter than 2: the filter's half window
// would be 0, so (0, 0) fails and a step of 1 only moves the picture by a
// pixel.
struct StepTexts {
  std::string x, y;
};
StepTexts autoStepTexts(const stars::TrailEstimate& estimate);

// How round a picture's stars are, for --report.
struct Roundness {
  double medianElongation = 1;
  std::int64_t stars = 0;
};
Roundness measureRoundness(const Picture& picture);

// --report's line: {"file", "result", "elongationBefore", "elongationAfter",
// "starsBefore", "starsAfter"}; an elongation is null when no star was found.
std::string reportLine(std::string_view file, std::string_view result, const Roundness& before,
                       const Roundness& after);

// Runs --estimate over the files: one line on stdout per measured file, one
// message on stderr per failed one. Returns the exit status (1 when any
// failed).
int runEstimate(const std::vector<std::string>& files);

}  // namespace destreak::cli
