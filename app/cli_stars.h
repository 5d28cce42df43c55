// destreak-cli's trail options: --estimate measures each picture's trail
// and prints it, --auto applies the measured step, --report prints how
// round the stars were before and after a run. Every printed line is one
// JSON object, so that scripts can read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/apply.h"
#include "commands/trail_measure.h"
#include "filter/planes.h"
#include "commands/picture.h"
#include "commands/sample_file.h"
#include "stars/sample_levels.h"
#include "stars/star_mask.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::cli {

// The measurement and the step texts are the window's too (commands/).
using destreak::estimatePicture;
using destreak::StepTexts;
using destreak::autoStepTexts;

// --estimate's line: {"file", "x", "y", "stars", "medianElongation",
// "angleDeg", "lengthPx", "momentLengthPx", "coherence"}.
std::string estimateLine(std::string_view file, const stars::TrailEstimate& estimate);

// --auto's measurement of the held bitmap (commands/trail_measure.h, which
// the window's inspection panel calls too), its trials run in `planes`.
// Throws what estimatePicture and autoStepTexts throw, and ENothingToApply
// (NotRounder) when no candidate makes the stars rounder by 2 %.
using destreak::AutoStep;
// With `whole` (the picture's every star, as --star-mask detects them) the
// estimate and the trials use those stars instead of a sample's.
AutoStep chooseAutoStep(const Picture& picture, filter::PlanesRef planes, const stars::StarCensus* whole = nullptr);
AutoStep chooseAutoStep(const filter::PictureSource& picture, filter::PlanesRef planes,
                        const stars::StarCensus* whole = nullptr);
// A deep picture's, its trials at its own depth.
AutoStep chooseAutoStep(const stars::SampleLevels& picture, const stars::StarCensus* whole = nullptr);

// Every star of the picture, with its pixels: --report's stars before a
// run, and --star-mask's.
stars::StarCensus findAllStars(const Picture& picture);

// --star-mask (and --keep-flux) for one picture: the mask of `stars` along
// `step`, installed in `options` so that the passes write through it, the
// sky inside put back (and the stars' flux, with keepFlux) after each.
void useStarMask(ApplyOptions& options, const Picture& picture, const stars::StarCensus& stars, stars::Step step,
                 bool keepFlux);
// The same for a deep picture: the mask as a stage after each pass.
void useStarMask(SampleApplyOptions& options, const stars::SampleLevels& picture, const stars::StarCensus& stars,
                 stars::Step step, bool keepFlux);
// The same stars after the run, detected at the noise level of before.
stars::Roundness compareWithResult(const stars::StarCensus& before, const Picture& after);

// --report's line: {"file", "result", "elongationBefore", "elongationAfter",
// "starsBefore", "starsAfter", "matched", "medianRatio"}: the two
// elongations are medians over the matched stars (null when none matched),
// the star counts those detected in each picture, the ratio the median over
// the matched stars of after / before.
std::string reportLine(std::string_view file, std::string_view result, const stars::Roundness& roundness);

// Runs --estimate over the files: one line on stdout per measured file, one
// message on stderr per failed one. Returns the exit status (1 when any
// failed).
int runEstimate(const std::vector<std::string>& files);

}  // namespace destreak::cli
