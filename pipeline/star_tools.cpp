/*
 * Turns a picture's stars into the values and stages a run needs: a trail, a field map, a step, a
 * mask, and a roundness afterwards. A star sample or a full census is taken once and handed from
 * call to call, so most functions here only choose which stars to use and pass them to the stars
 * and destreak code. The mask builders end in one of two helpers, one filling hooks in
 * ApplyOptions, the other returning a function run on the samples after a pass. Both helpers share
 * the mask and the flux keeper through shared pointers, because the stages outlive the call that
 * builds them.
 */
#include "pipeline/star_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/errors.h"
#include "stars/flux_keeper.h"
#include "stars/star_sample.h"
#include "stars/sample_channels.h"
#include "stars/star_mask.h"

namespace destreak::pipeline {
namespace {

// The trail from a sample of the picture's stars, or from all of them.
TrailMeasurement measurementOf(const filter::PictureSource& view, const stars::StarCensus* whole,
                               const TrailMeasurement* sampled) {
  // A full census takes precedence: `sampled` is ignored when `whole` is given. The picture is
  // sampled afresh only when the caller has neither.
  if (whole == nullptr) return sampled != nullptr ? *sampled : measureTrail(view);
  TrailMeasurement measured;
  measured.stars = whole->stars;
  // The cores follow from the picture's size alone, so they are the same whichever stars are used.
  measured.cores = stars::blockCores(view.widthPx(), view.heightPx());
  measured.estimate = stars::estimateTrail(view, measured.stars);
  return measured;
}

}  // namespace

stars::TrailEstimate measure(const filter::PictureSource& picture) { return estimatePicture(picture); }

// Takes a new star sample on each call; a caller that already holds one should use an overload
// below.
stars::FieldMap measureMap(const filter::PictureSource& picture) {
  return measureMap(picture, stars::sampleStars(picture));
}

namespace {

// The map of `stars`, or the uniform map of no region measured when they
// are too few.
template <class Measure>
stars::FieldMap mapOrNone(const filter::PictureSource& picture, const std::vector<stars::Star>& stars,
                          const Measure& measure) {
  // Only ETooFewStars becomes a map; any other failure passes through to the caller.
  try {
    return measure();
  } catch (const ETooFewStars&) {
    stars::FieldMap none;
    none.widthPx = picture.widthPx();
    none.heightPx = picture.heightPx();
    // The count of stars found is kept even though no region was measured: refuseShort compares it
    // with kMinStars before it blames the field.
    none.starsUsed = static_cast<int>(stars.size());
    return none;
  }
}

}  // namespace

stars::FieldMap measureMap(const filter::PictureSource& picture, const stars::StarSample& sample) {
  return mapOrNone(picture, sample.census.stars, [&] { return stars::measureFieldMap(picture, sample.census.stars); });
}

stars::FieldMap measureMap(const filter::PictureSource& picture, const TrailMeasurement& measured) {
  return mapOrNone(picture, measured.stars, [&] {
    // Without a common trail, measureFieldMap is given the stars alone. Either call runs inside
    // mapOrNone, so too few stars still end in the empty map.
    return measured.estimate ? stars::measureFieldMap(picture, measured.stars, *measured.estimate)
                             : stars::measureFieldMap(picture, measured.stars);
  });
}

namespace {

// The sample is taken only when the refusal needs it.
template <class SampleOf>
[[noreturn]] void refuseShort(const ENothingToApply& refusal, const stars::FieldMap& map, const SampleOf& sampleOf) {
  // Round stars give a short step honestly; trailed ones whose axes
  // disagree (elongated, yet incoherent) are a field one step cannot serve.
  constexpr double kTrailed = 1.3, kIncoherent = 0.5;
  // A refusal of any other kind is passed on unchanged, whatever the map says.
  const bool shortOrNoBetter = refusal.kind() == Msg::NothingToApply || refusal.kind() == Msg::NotRounder;
  // These tests need only the map, so they come before sampleOf(), which may have to search the
  // picture for stars.
  if (shortOrNoBetter && map.coherence < kIncoherent && map.starsUsed >= stars::kMinStars) {
    if (stars::medianElongation(sampleOf().census.stars) >= kTrailed) {
      char coherence[32], spread[32];
      std::snprintf(coherence, sizeof coherence, "%.2f", map.coherence);
      // The axes' circular spread: the doubled angles' mean resultant
      // length R gives a standard deviation of sqrt(-2 ln R), halved.
      const double spreadDeg = std::sqrt(-2 * std::log(std::max(map.coherence, 1e-6))) * 90 / 3.14159265358979323846;
      // For a coherence of 0.30, sqrt(-2 ln 0.30) is about 1.55 radians of doubled angle; times
      // 90/pi that gives 44 degrees. The floor of 1e-6 keeps the logarithm finite when the
      // coherence is 0, and caps the figure at about 151.
      std::snprintf(spread, sizeof spread, "%.0f", spreadDeg);
      throw ENothingToApply(Msg::FieldNotUniform, {coherence, spread, std::to_string(map.starsUsed)});
    }
  }
  throw refusal;
}

}  // namespace

void refuseShortStep(const ENothingToApply& refusal, const stars::FieldMap& map, const filter::PictureSource& picture) {
  refuseShort(refusal, map, [&] { return stars::sampleStars(picture); });
}

void refuseShortStep(const ENothingToApply& refusal, const stars::FieldMap& map, const stars::StarSample& sample) {
  // The explicit return type makes the lambda hand back the caller's sample by reference; without
  // it the whole sample would be copied.
  refuseShort(refusal, map, [&]() -> const stars::StarSample& { return sample; });
}

AutoStep chooseAutoStep(const filter::PictureSource& view, filter::PlanesRef planes, const stars::StarCensus* whole,
                        const TrailMeasurement* measured, const stars::TrialRun& run,
                        const std::atomic<bool>* cancel) {
  // The qualified name reaches the function in destreak rather than the overloads of this
  // namespace. `planes` is passed as the address of this call's own parameter, so the pointer is
  // valid only until the call returns.
  return destreak::chooseAutoStep(view, measurementOf(view, whole, measured), &planes, cancel, run);
}

AutoStep chooseAutoStep(const stars::SampleLevels& picture, const stars::StarCensus* whole,
                        const TrailMeasurement* measured, const stars::TrialRun& run) {
  return destreak::chooseAutoStep(picture, measurementOf(picture, whole, measured), run);
}

// The mask builders below read the census's footprints, so a census meant for them must be taken
// with `footprints` true.
stars::StarCensus findAllStars(const filter::PictureSource& picture, bool footprints) {
  stars::StarOptions options;
  options.keepFootprints = footprints;
  return stars::findStars(picture, options);
}

namespace {

// The returned function refers to `grid` and does not copy it, so the grid must outlive it. The
// callers below pass it straight to makeStarMask.
stars::StepAt stepsOf(const filter::StepGrid& grid) {
  return [&grid](std::int32_t x, std::int32_t y) {
    const filter::GridStep s = grid.stepAt(x, y);
    return stars::Step{s.x, s.y};
  };
}

void installMask(ApplyOptions& options, const filter::PictureSource& view, const stars::StarCensus& stars,
                 std::shared_ptr<const stars::StarMask> mask, bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  // Built when the stages are installed, from the picture as it is then, and not when a pass ends.
  auto keeper = std::make_shared<const stars::FluxKeeper>(view, *mask, stars.footprints,
                                                          stars::restoredSigmaPx(stars.stars));
  // The lambda holds its own share of the mask, which keeps the mask alive for as long as
  // `options` can still make sinks that refer to it.
  options.passSink = [mask](filter::PictureSink& p) -> std::unique_ptr<filter::PictureSink> {
    return std::make_unique<stars::MaskedSink>(p, *mask);
  };
  // restore runs whether or not flux is kept; keepFlux only tells it which. The count is assigned,
  // not added up, so after several passes `fitted` holds that of the last one.
  options.afterPass = [keeper, keepFlux, fitted](filter::PictureSink& p) {
    const std::int64_t n = keeper->restore(p, keepFlux);
    if (fitted) *fitted = n;
  };
}

SampleStage sampleMask(const stars::SampleLevels& picture, const stars::StarCensus& stars,
                       std::shared_ptr<const stars::StarMask> mask, bool keepFlux,
                       std::shared_ptr<std::int64_t> fitted) {
  // A float picture has no full scale: its stars' light comes back whole.
  const SampleType type = picture.samples().layout.type;
  const bool floats = type == SampleType::Float32 || type == SampleType::Float64;
  // The same full scale serves the keeper here and the result's channels in the stage below, so
  // light taken before and after a pass is measured on one scale.
  const double fullScale = floats ? std::numeric_limits<double>::infinity() : picture.high();
  auto keeper = std::make_shared<const stars::FluxKeeper>(stars::SampleChannels(picture.samples(), fullScale), *mask,
                                                          stars.footprints, stars::restoredSigmaPx(stars.stars));
  return [mask, keeper, fullScale, keepFlux, fitted](const ConstSamples& source, const Samples& result) {
    // The samples outside the mask are put back first, so that the keeper then works on the result
    // with its surroundings already as they were in the source.
    stars::keepOutsideMask(source, result, *mask);
    stars::SampleChannels after(result, fullScale);
    const std::int64_t n = keeper->restore(after, keepFlux);
    if (fitted) *fitted = n;
  };
}

}  // namespace

// One step for the whole picture: each footprint is extended along the same direction, with a
// margin taken from the stars themselves.
void installStarMask(ApplyOptions& options, const filter::PictureSource& view, const stars::StarCensus& stars,
                     stars::Step step, bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  installMask(options, view, stars,
              std::make_shared<const stars::StarMask>(stars::makeStarMask(
                  view.widthPx(), view.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars))),
              keepFlux, std::move(fitted));
}

void installStarMask(ApplyOptions& options, const filter::PictureSource& view, const stars::StarCensus& stars,
                     const filter::StepGrid& grid, bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  installMask(options, view, stars,
              std::make_shared<const stars::StarMask>(stars::makeStarMask(
                  view.widthPx(), view.heightPx(), stars.footprints, stepsOf(grid), stars::wingMarginPx(stars.stars))),
              keepFlux, std::move(fitted));
}

SampleStage sampleStarMask(const stars::SampleLevels& picture, const stars::StarCensus& stars, stars::Step step,
                           bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  return sampleMask(picture, stars,
                    std::make_shared<const stars::StarMask>(stars::makeStarMask(
                        picture.widthPx(), picture.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars))),
                    keepFlux, std::move(fitted));
}

// Differs from the single-step form only in asking the grid for the step at each place; the stage
// that results is built by the same helper.
SampleStage sampleStarMask(const stars::SampleLevels& picture, const stars::StarCensus& stars,
                           const filter::StepGrid& grid, bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  return sampleMask(picture, stars,
                    std::make_shared<const stars::StarMask>(stars::makeStarMask(picture.widthPx(), picture.heightPx(),
                                                                                stars.footprints, stepsOf(grid),
                                                                                stars::wingMarginPx(stars.stars))),
                    keepFlux, std::move(fitted));
}

// `before` must be the census taken from the picture before the run, since it supplies both the
// stars and the noise level they are detected at.
stars::Roundness compare(const stars::StarCensus& before, const filter::PictureSource& after) {
  return roundnessAfterRun(before, after);
}

}  // namespace destreak::pipeline
