/*
 * Filters a deep picture by alternating between it and a second one of the same form, and words
 * the text that records the run. The two public text functions build only the part after "along"
 * and leave the rest to history().
 */
#include "commands/sample_file.h"

#include <utility>

#include "filter/deep_passes.h"
#include "filter/mosaic_passes.h"
#include "platform/version.h"

namespace destreak {

namespace {

std::string history(const std::string& along, int repeat) {
  std::string text = std::string("destreak-cli ") + kVersion + ": darkest-pixel pass along " + along;
  // A repeat of 2 adds ", applied 2 times"; a single run is left uncounted.
  if (repeat > 1) text += ", applied " + std::to_string(repeat) + " times";
  return text;
}

}  // namespace

std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat) {
  std::string along = "(";
  along += std::to_string(stepX);
  along += ", ";
  along += std::to_string(stepY);
  along += ")";
  return history(along, repeat);
}

std::string mapHistory(std::int32_t columns, std::int32_t rows, int repeat) {
  std::string along = "a field map of ";
  along += std::to_string(columns);
  along += " x ";
  along += std::to_string(rows);
  along += " regions";
  return history(along, repeat);
}

void runSamplePasses(SamplePicture& picture, std::int32_t stepX, std::int32_t stepY, int repeat,
                     const filter::ProgressFn& progress, const filter::EngineOptions& engine,
                     const SampleStage& afterPass) {
  // Each run reads one picture and writes the other, then they swap.
  SamplePicture other = picture.sameForm();
  // A raw colour frame is filtered one colour phase at a time.
  const auto pass = picture.shape().cfa.isMosaic() ? filter::mosaicDarkestPass : filter::deepDarkestPass;
  for (int run = 0; run < repeat; ++run) {
    pass(std::as_const(picture).samples(), other.samples(), stepX, stepY, progress, engine);
    // Called before the swap, while the pass's input is still intact; what it changes in the
    // result is what the next run reads.
    if (afterPass) afterPass(std::as_const(picture).samples(), other.samples());
    // This leaves the newest result in picture after the last run too.
    std::swap(picture, other);
  }
}

}  // namespace destreak
