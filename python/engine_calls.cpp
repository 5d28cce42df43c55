#include "python/engine_calls.h"

#include <memory>

#include "commands/apply.h"
#include "commands/bitmap_view.h"
#include "commands/load_for_apply.h"
#include "commands/picture.h"
#include "commands/sample_colours.h"
#include "commands/sample_file.h"
#include "commands/streamed_apply.h"
#include "filter/planes.h"
#include "platform/errors.h"
#include "platform/int_text.h"
#include "stars/star_finder.h"
#include "stars/star_mask.h"

namespace destreak::python {
namespace {

// destreak-cli's --star-mask on a bitmap: the mask of every star along the
// step, the passes writing through it, the sky inside put back after each.
void useStarMask(ApplyOptions& options, const Picture& picture, const stars::StarCensus& census, stars::Step step,
                 bool keepFlux) {
  const BitmapSource view(picture.bitmap());
  auto mask = std::make_shared<const stars::StarMask>(stars::makeStarMask(
      view.widthPx(), view.heightPx(), census.footprints, step, stars::wingMarginPx(census.stars)));
  auto keeper = std::make_shared<const stars::FluxKeeper>(view, *mask);
  options.passSink = [mask](filter::PictureSink& p) -> std::unique_ptr<filter::PictureSink> {
    return std::make_unique<stars::MaskedSink>(p, *mask);
  };
  options.afterPass = [keeper, keepFlux](filter::PictureSink& p) { keeper->restore(p, keepFlux); };
}

std::string applyBitmapFile(const std::string& path, const FileRequest& request) {
  // As destreak-cli: a plain single run goes in bands, without the planes'
  // 280 MB; the same bytes either way.
  if (request.repeat == 1 && !request.starMask && !request.keepFlux &&
      StreamedApply::serves(strToInt(request.xText), strToInt(request.yText))) {
    const std::string result = resultPathOf(path, request);
    StreamedApply stream(request.threads);
    stream.submit(path, result, strToInt(request.xText), strToInt(request.yText), {}).get();
    return result;
  }
  Picture picture;
  loadPictureForApply(picture, path);
  ApplyOptions options;
  options.repeat = request.repeat;
  options.outputDir = request.outputDir;
  options.engine.threads = request.threads;
  if (request.starMask || request.keepFlux) {
    stars::StarOptions starOptions;
    starOptions.keepFootprints = true;
    const stars::StarCensus census = stars::findStars(BitmapSource(picture.bitmap()), starOptions);
    const stars::Step step{strToInt(request.xText), strToInt(request.yText)};
    useStarMask(options, picture, census, step, request.keepFlux);
  }
  filter::Planes planes;
  return applyToPicture(picture, request.xText, request.yText, path, planes.ref(), {}, options);
}

}  // namespace

void refuseStarOptionsForSamples(bool starMask, bool keepFlux) {
  if (starMask || keepFlux) {
    throw EInvalidOperation(Msg::OptionNotForFormat, {keepFlux ? "--keep-flux" : "--star-mask"});
  }
}

std::string resultPathOf(const std::string& path, const FileRequest& request) {
  if (sampleFileFormatOf(path)) return sampleResultFileName(path, request.xText, request.yText, request.outputDir);
  ApplyOptions options;
  options.outputDir = request.outputDir;
  return resultPath(path, request.xText, request.yText, options);
}

std::string applyFile(const std::string& path, const FileRequest& request) {
  if (!sampleFileFormatOf(path)) return applyBitmapFile(path, request);
  refuseStarOptionsForSamples(request.starMask, request.keepFlux);
  SamplePicture picture = readSampleFile(path);
  SampleApplyOptions options;
  options.repeat = request.repeat;
  options.outputDir = request.outputDir;
  options.engine.threads = request.threads;
  return applyToSampleFile(picture, request.xText, request.yText, path, {}, options);
}

stars::TrailEstimate estimateSamples(const SamplePicture& picture) {
  return estimatePicture(SampleColourSource(picture));
}

AutoStep autoStepForSamples(const SamplePicture& picture) {
  const SampleColourSource view(picture);
  return chooseAutoStep(view, measureTrail(view));
}

stars::Roundness reportSamples(const SamplePicture& before, const SamplePicture& after) {
  const SampleColourSource seenBefore(before);
  const stars::StarCensus census = stars::findStars(seenBefore);
  return stars::compareRoundness(census, SampleColourSource(after, seenBefore.low(), seenBefore.high()));
}

}  // namespace destreak::python
