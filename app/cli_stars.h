// destreak-cli's trail options: --estimate measures each picture's trail
// and prints it, --auto applies the measured step, --report prints how
// round the stars were before and after a run. Every printed line is one
// JSON object, so that scripts can read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/trail_measure.h"
#include "platform/picture.h"
#include "stars/trail_estimate.h"

namespace destreak::cli {

// The measurement and the step texts are the window's too (commands/).
using destreak::estimatePicture;
using destreak::StepTexts;
using destreak::autoStepTexts;

// --estimate's line: {"file", "x", "y", "stars", "medianElongation",
// "angleDeg", "lengthPx", "momentLengthPx", "coherence"}.
std::string estimateLine(std::string_view file, const stars::TrailEstimate& estimate);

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
