#include "app/cli_samples.h"

#include <utility>

#include "app/cli_stars.h"
#include "commands/sample_colours.h"
#include "commands/sample_file.h"

namespace destreak::cli {
namespace {

Roundness roundnessOf(const SamplePicture& picture) {
  const SampleColourSource view(picture);
  const stars::StarCensus census = stars::sampleStars(view).census;
  return {stars::medianElongation(census.stars), static_cast<std::int64_t>(census.stars.size())};
}

}  // namespace

bool isSampleFile(const std::string& path) { return sampleFileFormatOf(path).has_value(); }

stars::TrailEstimate estimateSampleFile(const std::string& path) {
  const SamplePicture picture = readSampleFile(path);
  return stars::estimateTrail(SampleColourSource(picture));
}

SampleOutcome runSampleFile(const std::string& path, const CliOptions& options, const std::string& outputDir,
                            const ApplyOperands& operands,
                            const std::function<void(const std::string&)>& checkResult,
                            const filter::ProgressFn& progress) {
  SamplePicture picture = readSampleFile(path);
  std::string xText = operands.xText, yText = operands.yText;
  Roundness before;
  if (options.autoStep) {
    const stars::TrailEstimate estimate = stars::estimateTrail(SampleColourSource(picture));
    StepTexts texts = autoStepTexts(estimate);
    xText = std::move(texts.x);
    yText = std::move(texts.y);
    before = {estimate.medianElongation, estimate.starsUsed};
  } else if (options.report) {
    before = roundnessOf(picture);
  }
  SampleApplyOptions applyOptions;
  applyOptions.repeat = options.repeat;
  applyOptions.outputDir = outputDir;
  applyOptions.checkResult = checkResult;
  SampleOutcome outcome;
  outcome.result = applyToSampleFile(picture, xText, yText, path, progress, applyOptions);
  if (options.report) outcome.reportLine = reportLine(path, outcome.result, before, roundnessOf(picture));
  return outcome;
}

}  // namespace destreak::cli
