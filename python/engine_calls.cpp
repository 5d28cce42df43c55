/*
 * Turns the Python module's requests into calls on the pipeline and its star tools. A file goes
 * through a complete pipeline job, while samples in memory are wrapped in SampleLevels and given
 * straight to a star tool. The module runs these calls with the GIL released, except resultPathOf,
 * so they must not touch Python objects.
 */
#include "python/engine_calls.h"

#include <exception>

#include "codecs/registry.h"
#include "commands/result_name.h"
#include "pipeline/pipeline.h"
#include "pipeline/star_tools.h"
#include "platform/int_text.h"
#include "stars/sample_levels.h"

namespace destreak::python {

// A path no codec claims still gets a name, with the keep-extension flag false.
std::string resultPathOf(const std::string& path, const FileRequest& request) {
  const CodecEntry* codec = codecFor(path);
  return resultPathFor(path, request.xText, request.yText, request.outputDir,
                       codec != nullptr && codec->resultKeepsExtension);
}

std::string applyFile(const std::string& path, const FileRequest& request) {
  pipeline::Job job;
  // As destreak-cli names its inputs: the path as given, and in full.
  job.inputs.push_back(pipeline::inputFor(path));
  job.xText = request.xText;
  job.yText = request.yText;
  job.x = strToInt(request.xText);
  job.y = strToInt(request.yText);
  job.repeat = request.repeat;
  // Keeping flux implies the star mask, so keepFlux alone turns both on.
  job.starMask = request.starMask || request.keepFlux;
  job.keepFlux = request.keepFlux;
  job.threads = request.threads;
  if (!request.outputDir.empty()) job.outputDir = pipeline::absolutePath(request.outputDir);
  pipeline::Pipeline run(std::move(job));
  pipeline::FileOutcome outcome;
  pipeline::Callbacks callbacks;
  // The callback copies the outcome into a local, because the result and any error are read only
  // after run returns.
  callbacks.done = [&](const pipeline::FileOutcome& done) { outcome = done; };
  run.run(callbacks);
  // Rethrowing keeps the exception's own type, from which the registered translator picks the
  // Python class.
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.result;
}

// The stars come from the picture passed in; runPasses calls this once, before the first pass, and
// reuses the stage after every repeat.
SampleStage starMaskStage(const ConstSamples& picture, double fullScale, stars::Step step, bool keepFlux) {
  const stars::SampleLevels levels(picture, fullScale);
  return pipeline::sampleStarMask(levels, pipeline::findAllStars(levels, true), step, keepFlux);
}

SampleStage starMaskStage(const ConstSamples& picture, double fullScale, const filter::StepGrid& grid, bool keepFlux) {
  const stars::SampleLevels levels(picture, fullScale);
  return pipeline::sampleStarMask(levels, pipeline::findAllStars(levels, true), grid, keepFlux);
}

pipeline::FieldEstimate estimateFieldSamples(const SamplePicture& picture) {
  const stars::SampleLevels levels(picture.samples(), picture.fullScale);
  return pipeline::estimateField(levels);
}

stars::TrailEstimate estimateSamples(const SamplePicture& picture) {
  return pipeline::measure(stars::SampleLevels(picture.samples(), picture.fullScale));
}

AutoStep autoStepForSamples(const SamplePicture& picture) {
  return pipeline::chooseAutoStep(stars::SampleLevels(picture.samples(), picture.fullScale));
}

stars::Roundness reportSamples(const SamplePicture& before, const SamplePicture& after) {
  const stars::SampleLevels seenBefore(before.samples(), before.fullScale);
  const stars::StarCensus census = pipeline::findAllStars(seenBefore, true);
  // The low and high levels come from before, not from after's own full scale, so both pictures
  // are measured on one scale and the arguments cannot be swapped.
  return pipeline::compare(census, stars::SampleLevels(after.samples(), seenBefore.low(), seenBefore.high()));
}

}  // namespace destreak::python
