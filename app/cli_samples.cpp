#include "app/cli_samples.h"

#include <optional>
#include <utility>

#include "app/cli_stars.h"
#include "commands/sample_file.h"
#include "platform/errors.h"
#include "stars/sample_levels.h"
#include "stars/star_finder.h"
#include "stars/step_choice.h"

namespace destreak::cli {

bool isSampleFile(const std::string& path) { return sampleFileFormatOf(path).has_value(); }

stars::TrailEstimate estimateSampleFile(const std::string& path) {
  const SamplePicture picture = readSampleFile(path);
  return estimatePicture(stars::SampleLevels(sampleView(picture), picture.fullScale));
}

SampleOutcome runSampleFile(const std::string& path, const CliOptions& options, const std::string& outputDir,
                            const ApplyOperands& operands, filter::PlanesRef /*planes*/,
                            const std::function<void(const std::string&)>& checkResult,
                            const filter::ProgressFn& progress) {
  SamplePicture picture = readSampleFile(path);
  std::string xText = operands.xText, yText = operands.yText;
  // The star code reads the picture's levels at its own depth, over its
  // range, worked out only when the stars are needed.
  std::optional<stars::SampleLevels> before;
  if (options.report || options.autoStep || options.starMask) before.emplace(sampleView(picture), picture.fullScale);
  // As for BMP: the report's stars, and the mask's, are found before
  // anything changes.
  stars::StarOptions findOptions;
  findOptions.keepFootprints = true;
  const bool wholeField = options.report || options.starMask;
  const stars::StarCensus census = wholeField ? stars::findStars(*before, findOptions) : stars::StarCensus{};
  stars::Step step{operands.x, operands.y};
  if (options.autoStep) {
    AutoStep chosen = chooseAutoStep(*before, options.starMask ? &census : nullptr);
    xText = std::move(chosen.texts.x);
    yText = std::move(chosen.texts.y);
    step = chosen.choice.step;
  }
  SampleApplyOptions applyOptions;
  applyOptions.repeat = options.repeat;
  applyOptions.outputDir = outputDir;
  applyOptions.checkResult = checkResult;
  if (options.starMask) useStarMask(applyOptions, *before, census, step, options.keepFlux);
  const double low = before ? before->low() : 0, high = before ? before->high() : 1;
  before.reset();  // it refers to the samples the pass replaces
  SampleOutcome outcome;
  outcome.result = applyToSampleFile(picture, xText, yText, path, progress, applyOptions);
  if (options.report) {
    // The result read on the source's scale, so that its stars are measured
    // in the same units.
    const stars::SampleLevels after(sampleView(picture), low, high);
    outcome.reportLine = reportLine(path, outcome.result, stars::compareRoundness(census, after));
  }
  return outcome;
}

}  // namespace destreak::cli
