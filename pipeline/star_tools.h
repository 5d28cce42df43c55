// The one place the pipeline calls the star tools: measure a trail, choose
// --auto's step, find every star (for --report and --star-mask), install the
// star mask and flux keeping as stages of the darkest pass, and compare the
// stars after a run. Every schedule and format goes through these: a BMP on
// the filter's picture interface, a deep picture on its levels at its own
// depth (stars/sample_levels.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "commands/apply_options.h"
#include "commands/sample_file.h"
#include "commands/trail_measure.h"
#include "filter/picture_view.h"
#include "filter/planes.h"
#include "filter/step_grid.h"
#include "stars/field_map.h"
#include "stars/sample_levels.h"
#include "stars/star_finder.h"
#include "stars/star_sample.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::pipeline {

// --estimate's measurement. Throws ETooFewStars.
stars::TrailEstimate measure(const filter::PictureSource& picture);

// The field map of the picture's sample stars (what --estimate prints and
// --auto applies where it is not uniform). A picture with too few stars
// gives a uniform map of no region measured: the single-step path then
// says why.
stars::FieldMap measureMap(const filter::PictureSource& picture);
// The same from stars already sampled off the picture.
stars::FieldMap measureMap(const filter::PictureSource& picture, const stars::StarSample& sample);
// The same from the sample's measurement (its common trail, when it has one,
// is not estimated again).
stars::FieldMap measureMap(const filter::PictureSource& picture, const TrailMeasurement& measured);

// --auto's refusal where the single step is too short or rounds nothing:
// when the stars are
// trailed but point different ways (and were too few to map), saying so,
// not that the step is short. Rethrows `refusal` otherwise.
[[noreturn]] void refuseShortStep(const ENothingToApply& refusal, const stars::FieldMap& map,
                                  const filter::PictureSource& picture);
// The same with the picture's star sample already at hand.
[[noreturn]] void refuseShortStep(const ENothingToApply& refusal, const stars::FieldMap& map,
                                  const stars::StarSample& sample);

// --auto's step, its trials run in `planes`. With `whole` (every star, as
// --star-mask finds them) the estimate and the trials use those stars
// instead of a sample's. Throws what estimatePicture and autoStepTexts
// throw, and ENothingToApply (NotRounder) when no candidate makes the stars
// rounder by 2 %.
// Without `whole`, `measured` (when given) is the measurement of the
// picture's star sample, made once for the map and the step. The trials run
// on up to run.threads threads; once `cancel` is set they stop with
// MeasurementCancelled.
AutoStep chooseAutoStep(const filter::PictureSource& picture, filter::PlanesRef planes,
                        const stars::StarCensus* whole = nullptr, const TrailMeasurement* measured = nullptr,
                        const stars::TrialRun& run = {}, const std::atomic<bool>* cancel = nullptr);
// A deep picture's, its trials at its own depth.
AutoStep chooseAutoStep(const stars::SampleLevels& picture, const stars::StarCensus* whole = nullptr,
                        const TrailMeasurement* measured = nullptr, const stars::TrialRun& run = {});

// Every star of the picture; with `footprints`, their pixels too (what the
// star mask is made of).
stars::StarCensus findAllStars(const filter::PictureSource& picture, bool footprints);

// --star-mask (and --keep-flux): the mask of `stars` along `step`, installed
// in `options` as a stage the darkest pass writes through, the sky inside
// put back (and the stars' flux, with keepFlux) after each pass. With
// `fitted`, the count of stars whose restored light had to be scaled to fit
// full scale is stored there after each pass.
void installStarMask(ApplyOptions& options, const filter::PictureSource& picture, const stars::StarCensus& stars,
                     stars::Step step, bool keepFlux, std::shared_ptr<std::int64_t> fitted = {});
// The same for a deep picture, as the stage after each pass: every sample
// outside the mask put back as it was, and the stars' sky (and flux, with
// keepFlux) restored in physical values on the file's own full scale.
SampleStage sampleStarMask(const stars::SampleLevels& picture, const stars::StarCensus& stars, stars::Step step,
                           bool keepFlux, std::shared_ptr<std::int64_t> fitted = {});

// The same two after a pass whose step varies (a field map's): each star's
// piece of the mask follows the step the pass uses there. The BMP stage is
// installed in `options` (passSink, afterPass) for the caller to run round
// its varying pass.
void installStarMask(ApplyOptions& options, const filter::PictureSource& picture, const stars::StarCensus& stars,
                     const filter::StepGrid& grid, bool keepFlux, std::shared_ptr<std::int64_t> fitted = {});
SampleStage sampleStarMask(const stars::SampleLevels& picture, const stars::StarCensus& stars,
                           const filter::StepGrid& grid, bool keepFlux, std::shared_ptr<std::int64_t> fitted = {});

// The same stars after the run, detected at the noise level of before.
stars::Roundness compare(const stars::StarCensus& before, const filter::PictureSource& after);

}  // namespace destreak::pipeline
