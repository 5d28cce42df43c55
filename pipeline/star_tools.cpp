#include "pipeline/star_tools.h"

#include <limits>
#include <memory>

#include "stars/flux_keeper.h"
#include "stars/sample_channels.h"
#include "stars/star_mask.h"

namespace destreak::pipeline {
namespace {

// The trail from a sample of the picture's stars, or from all of them.
TrailMeasurement measurementOf(const filter::PictureSource& view, const stars::StarCensus* whole) {
  if (whole == nullptr) return measureTrail(view);
  TrailMeasurement measured;
  measured.stars = whole->stars;
  measured.cores = stars::blockCores(view.widthPx(), view.heightPx());
  measured.estimate = stars::estimateTrail(view, measured.stars);
  return measured;
}

}  // namespace

stars::TrailEstimate measure(const filter::PictureSource& picture) { return estimatePicture(picture); }

AutoStep chooseAutoStep(const filter::PictureSource& view, filter::PlanesRef planes, const stars::StarCensus* whole) {
  return destreak::chooseAutoStep(view, measurementOf(view, whole), &planes);
}

AutoStep chooseAutoStep(const stars::SampleLevels& picture, const stars::StarCensus* whole) {
  return destreak::chooseAutoStep(picture, measurementOf(picture, whole));
}

stars::StarCensus findAllStars(const filter::PictureSource& picture, bool footprints) {
  stars::StarOptions options;
  options.keepFootprints = footprints;
  return stars::findStars(picture, options);
}

void installStarMask(ApplyOptions& options, const filter::PictureSource& view, const stars::StarCensus& stars,
                     stars::Step step, bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  auto mask = std::make_shared<const stars::StarMask>(
      stars::makeStarMask(view.widthPx(), view.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars)));
  auto keeper = std::make_shared<const stars::FluxKeeper>(view, *mask, stars.footprints,
                                                          stars::restoredSigmaPx(stars.stars));
  options.passSink = [mask](filter::PictureSink& p) -> std::unique_ptr<filter::PictureSink> {
    return std::make_unique<stars::MaskedSink>(p, *mask);
  };
  options.afterPass = [keeper, keepFlux, fitted](filter::PictureSink& p) {
    const std::int64_t n = keeper->restore(p, keepFlux);
    if (fitted) *fitted = n;
  };
}

SampleStage sampleStarMask(const stars::SampleLevels& picture, const stars::StarCensus& stars, stars::Step step,
                           bool keepFlux, std::shared_ptr<std::int64_t> fitted) {
  auto mask = std::make_shared<const stars::StarMask>(stars::makeStarMask(
      picture.widthPx(), picture.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars)));
  // A float picture has no full scale: its stars' light comes back whole.
  const SampleType type = picture.samples().layout.type;
  const bool floats = type == SampleType::Float32 || type == SampleType::Float64;
  const double fullScale = floats ? std::numeric_limits<double>::infinity() : picture.high();
  auto keeper = std::make_shared<const stars::FluxKeeper>(stars::SampleChannels(picture.samples(), fullScale), *mask,
                                                          stars.footprints, stars::restoredSigmaPx(stars.stars));
  return [mask, keeper, fullScale, keepFlux, fitted](const ConstSamples& source, const Samples& result) {
    stars::keepOutsideMask(source, result, *mask);
    stars::SampleChannels after(result, fullScale);
    const std::int64_t n = keeper->restore(after, keepFlux);
    if (fitted) *fitted = n;
  };
}

stars::Roundness compare(const stars::StarCensus& before, const filter::PictureSource& after) {
  return roundnessAfterRun(before, after);
}

}  // namespace destreak::pipeline
