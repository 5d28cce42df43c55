#include "pipeline/star_tools.h"

#include <memory>

#include "stars/star_mask.h"

namespace destreak::pipeline {

stars::TrailEstimate measure(const filter::PictureSource& picture) { return estimatePicture(picture); }

AutoStep chooseAutoStep(const filter::PictureSource& view, filter::PlanesRef planes, const stars::StarCensus* whole) {
  if (whole == nullptr) return destreak::chooseAutoStep(view, measureTrail(view), &planes);
  TrailMeasurement measured;
  measured.stars = whole->stars;
  measured.cores = stars::blockCores(view.widthPx(), view.heightPx());
  measured.estimate = stars::estimateTrail(view, measured.stars);
  return destreak::chooseAutoStep(view, measured, &planes);
}

stars::StarCensus findAllStars(const filter::PictureSource& picture, bool footprints) {
  stars::StarOptions options;
  options.keepFootprints = footprints;
  return stars::findStars(picture, options);
}

void installStarMask(ApplyOptions& options, const filter::PictureSource& view, const stars::StarCensus& stars,
                     stars::Step step, bool keepFlux) {
  auto mask = std::make_shared<const stars::StarMask>(
      stars::makeStarMask(view.widthPx(), view.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars)));
  auto keeper = std::make_shared<const stars::FluxKeeper>(view, *mask);
  options.passSink = [mask](filter::PictureSink& p) -> std::unique_ptr<filter::PictureSink> {
    return std::make_unique<stars::MaskedSink>(p, *mask);
  };
  options.afterPass = [keeper, keepFlux](filter::PictureSink& p) { keeper->restore(p, keepFlux); };
}

stars::Roundness compare(const stars::StarCensus& before, const filter::PictureSource& after) {
  return roundnessAfterRun(before, after);
}

}  // namespace destreak::pipeline
