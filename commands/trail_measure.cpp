/*
 * Measures the star trail of a picture and turns it into a filter step that has been tried on the
 * picture's own stars. A measurement runs from star sample to trail estimate; the choice of a step
 * takes that measurement, runs trial passes over the sampled blocks and returns the chosen step as
 * numbers and texts. Too few stars is recorded in the measurement and becomes an exception only
 * when the estimate is asked for. Where a cancel flag is given, picture reads go through a wrapper
 * that throws once the flag is set.
 */
#include "commands/trail_measure.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "filter/deep_passes.h"
#include "filter/passes.h"
#include "platform/errors.h"

namespace destreak {

namespace {

// Every read first asks whether to stop, so that a measurement on a worker
// thread gives up within a row of the picture changing.
class CancellableSource final : public filter::PictureSource {
 public:
  CancellableSource(const filter::PictureSource& picture, const std::atomic<bool>& cancel)
      : picture_(picture), cancel_(cancel) {}
  std::int32_t widthPx() const override { return picture_.widthPx(); }
  std::int32_t heightPx() const override { return picture_.heightPx(); }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override {
    check();
    return picture_.pixel(x, y);
  }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    check();
    picture_.readRow(y, x0, n, out);
  }
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const override {
    check();
    picture_.readColumn(x, y0, n, out);
  }

 private:
  void check() const {
    // Relaxed order is enough because the flag is only polled and no other data is read on the
    // strength of it. The exception is what unwinds the star code that called the read.
    if (cancel_.load(std::memory_order_relaxed)) throw MeasurementCancelled{};
  }
  // Both are borrowed, so the picture and the flag must outlive the wrapper.
  const filter::PictureSource& picture_;
  const std::atomic<bool>& cancel_;
};

}  // namespace

TrailMeasurement measureTrail(const filter::PictureSource& picture, const std::atomic<bool>* cancel) {
  std::optional<CancellableSource> cancellable;
  if (cancel != nullptr) cancellable.emplace(picture, *cancel);
  // This binds a reference and copies nothing; the optional above keeps the wrapper alive until
  // the function returns. Without a flag, reads go straight to the picture.
  const filter::PictureSource& source = cancellable ? *cancellable : picture;
  return measureTrail(source, stars::sampleStars(source));
}

TrailMeasurement measureTrail(const filter::PictureSource& source, const stars::StarSample& sample) {
  TrailMeasurement out;
  out.stars = sample.census.stars;
  out.cores = sample.cores;
  out.medianElongation = stars::medianElongation(out.stars);
  // The stars, cores and elongation are already stored, so they survive a failed estimate. Other
  // exceptions, MeasurementCancelled among them, pass through to the caller.
  try {
    out.estimate = stars::estimateTrail(source, out.stars);
  } catch (const ETooFewStars& tooFew) {
    out.failure = tooFew.message();
  }
  return out;
}

// The result refers into `measured` and is valid only as long as that is.
const stars::TrailEstimate& estimateOf(const TrailMeasurement& measured) {
  if (!measured.estimate) {
    throw ETooFewStars(Msg::TooFewStars, {std::to_string(measured.stars.size()), std::to_string(stars::kMinStars)});
  }
  return *measured.estimate;
}

// Returning by value copies the estimate out before the temporary measurement is destroyed.
stars::TrailEstimate estimatePicture(const filter::PictureSource& view) { return estimateOf(measureTrail(view)); }

StepTexts autoStepTexts(const stars::TrailEstimate& e) {
  const std::string x = std::to_string(e.step.x), y = std::to_string(e.step.y);
  // The longer axis decides: (1, -1) gives 1 and throws, while (0, -2) gives 2 and passes.
  if (std::max(std::abs(e.step.x), std::abs(e.step.y)) < 2) throw ENothingToApply(Msg::NothingToApply, {x, y});
  return {x, y};
}

namespace {

// --auto's checks around the trials: an estimate to start from, a step the
// filter can run, and a choice that rounds the stars.
AutoStep chooseWith(const TrailMeasurement& measured, const std::function<stars::StepChoice(const stars::TrailEstimate&)>& trials) {
  AutoStep out;
  out.estimate = estimateOf(measured);
  // Called only for its exception, so that too short an estimate ends here before any trial is
  // run.
  autoStepTexts(out.estimate);
  out.choice = trials(out.estimate);
  if (!out.choice.rounder) {
    throw ENothingToApply(Msg::NotRounder, {std::to_string(out.estimate.step.x), std::to_string(out.estimate.step.y)});
  }
  // The texts come from the chosen candidate, which can differ from the estimate; the error above
  // names the estimate.
  out.texts = {std::to_string(out.choice.step.x), std::to_string(out.choice.step.y)};
  return out;
}

}  // namespace

AutoStep chooseAutoStep(const stars::SampleLevels& picture, const TrailMeasurement& measured,
                        const stars::TrialRun& run) {
  return chooseWith(measured, [&](const stars::TrailEstimate& estimate) {
    const auto quiet = [](filter::Phase, int) {};
    const filter::EngineOptions one{1};  // the blocks are small
    return stars::chooseStep(picture, estimate, measured.cores,
                             [&](const ConstSamples& source, const Samples& result, stars::Step step) {
                               filter::deepDarkestPass(source, result, step.x, step.y, quiet, one);
                             }, {}, run);
  });
}

AutoStep chooseAutoStep(const filter::PictureSource& picture, const TrailMeasurement& measured,
                        const filter::PlanesRef* planes, const std::atomic<bool>* cancel,
                        const stars::TrialRun& run) {
  std::optional<CancellableSource> cancellable;
  if (cancel != nullptr) cancellable.emplace(picture, *cancel);
  const filter::PictureSource& source = cancellable ? *cancellable : picture;
  return chooseWith(measured, [&](const stars::TrailEstimate& estimate) {
    // Planes of the patch's own size: w columns as tall as the patch, not a
    // whole 7000 x 5000 plane.
    // Side by side, each trial takes planes of its own.
    const bool shared = planes != nullptr && run.threads <= 1;
    // Declared outside the trial so that trials run one after another reuse the same storage.
    std::vector<std::int32_t> ownColours, ownLevels;
    const auto quiet = [](filter::Phase, int) {};
    const filter::EngineOptions one{1};  // the blocks are small
    return stars::chooseStep(source, estimate, measured.cores, [&](filter::PictureSink& patch, stars::Step step) {
      // The trials read only their own copies of the blocks: look here too,
      // so that a window's measurement stops within one trial.
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw MeasurementCancelled{};
      filter::PlanesRef work = shared ? *planes : filter::PlanesRef{nullptr, nullptr};
      std::vector<std::int32_t> trialColours, trialLevels;
      if (!shared) {
        std::vector<std::int32_t>& colours = run.threads <= 1 ? ownColours : trialColours;
        std::vector<std::int32_t>& levels = run.threads <= 1 ? ownLevels : trialLevels;
        const std::size_t cells =
            static_cast<std::size_t>(patch.widthPx()) * static_cast<std::size_t>(patch.heightPx());
        // Both vectors grow together, so checking one covers both. They never shrink, and the
        // pointers are taken afterwards because growing can move the storage.
        if (colours.size() < cells) colours.resize(cells), levels.resize(cells);
        work = {colours.data(), levels.data(), patch.heightPx(), 0, cells};
      }
      // Sampling must come first: it fills the planes that the darkest pass reads, which lets that
      // pass write its result into the same patch.
      filter::samplingPass(patch, patch.widthPx(), patch.heightPx(), work, quiet, one);
      filter::darkestPass(patch, step.x, step.y, patch.widthPx(), patch.heightPx(), work, quiet, one);
    }, {}, run);
  });
}

stars::StarCensus starsBeforeRun(const filter::PictureSource& before, const std::atomic<bool>* cancel) {
  if (cancel == nullptr) return stars::findStars(before);
  // The temporary wrapper lives until findStars returns.
  return stars::findStars(CancellableSource(before, *cancel));
}

stars::Roundness roundnessAfterRun(const stars::StarCensus& before, const filter::PictureSource& after,
                                   const std::atomic<bool>* cancel) {
  if (cancel == nullptr) return stars::compareRoundness(before, after);
  // Only `after` needs the wrapper, since `before` is a finished census and no longer a picture to
  // read.
  return stars::compareRoundness(before, CancellableSource(after, *cancel));
}

}  // namespace destreak
