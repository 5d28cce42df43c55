// The trail as measured from a picture's own stars: what destreak-cli
// --estimate prints and the step --auto applies, which the window's
// inspection panel shows and hands to the entry boxes. The same functions
// for both, so that they cannot disagree.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "filter/picture_view.h"
#include "filter/planes.h"
#include "stars/sample_levels.h"
#include "stars/star_sample.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak {

struct TrailMeasurement {
  // The stars measured (the sample a large picture is cut into), also when
  // they are too few for an estimate.
  std::vector<stars::Star> stars;
  double medianElongation = 1;  // of `stars` (1 for none), as --report gives it
  // The common trail; none when too few stars were found, `failure` then
  // holding the message (ETooFewStars's).
  std::optional<stars::TrailEstimate> estimate;
  std::string failure;
  // The blocks the stars were measured on (the whole picture when small).
  std::vector<stars::PixelRect> cores;
};

// Thrown out of measureTrail when `cancel` was set: the picture is about to
// change under the measurement.
struct MeasurementCancelled {};

// Throws what the star finder throws and whatever the picture's reads throw;
// too few stars is not an error here. `cancel` is looked at on every read.
TrailMeasurement measureTrail(const filter::PictureSource& picture,
                              const std::atomic<bool>* cancel = nullptr);
// The same from stars already sampled off the picture (one sample serving
// the field map and the step).
TrailMeasurement measureTrail(const filter::PictureSource& picture, const stars::StarSample& sample);
// The measurement's estimate. Throws ETooFewStars when it has none.
const stars::TrailEstimate& estimateOf(const TrailMeasurement& measured);

// The picture's trail (a bitmap's view, or a deep picture's). Throws
// ETooFewStars.
stars::TrailEstimate estimatePicture(const filter::PictureSource& picture);

// The X and Y texts of a measured step, as destreak-cli X Y FILE would take
// them (--auto's candidates and the window's "Use" button). Throws ENothingToApply for a step
// shorter than 2: the filter's half window would be 0, so (0, 0) fails and
// a step of 1 only moves the picture by a pixel.
struct StepTexts {
  std::string x, y;
};
StepTexts autoStepTexts(const stars::TrailEstimate& estimate);

// --auto's step: the candidate steps near the estimate tried through the
// filter on the blocks the stars were measured on, the one that leaves the
// same stars roundest chosen. Throws what autoStepTexts throws, and
// ENothingToApply (NotRounder) when no candidate makes the stars rounder by
// 2 %. The trials' passes work in `planes`; without, in planes of their own
// just large enough for the blocks, taken for the call.
struct AutoStep {
  stars::TrailEstimate estimate;
  stars::StepChoice choice;
  StepTexts texts;
};
// With run.threads above 1 the trials run side by side, each in planes of
// its own (`planes` then unused).
AutoStep chooseAutoStep(const filter::PictureSource& picture, const TrailMeasurement& measured,
                        const filter::PlanesRef* planes = nullptr, const std::atomic<bool>* cancel = nullptr,
                        const stars::TrialRun& run = {});
// The same for a deep picture, its trials at its own depth through the deep
// pass.
AutoStep chooseAutoStep(const stars::SampleLevels& picture, const TrailMeasurement& measured,
                        const stars::TrialRun& run = {});

// How much rounder a run left the stars (--report, and the panel's before
// and after): every star of the picture before it, then the same stars
// found in the result at the noise level of before and compared.
stars::StarCensus starsBeforeRun(const filter::PictureSource& before, const std::atomic<bool>* cancel = nullptr);
stars::Roundness roundnessAfterRun(const stars::StarCensus& before, const filter::PictureSource& after,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace destreak
