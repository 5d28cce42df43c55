// What the Python module asks of destreak-cli's commands, one function per
// command, each the narrowest wrapper of what the engine has today: when the
// command-line tool's drivers become one pipeline, and the star tools work
// on every depth, these bodies are what changes, not the bindings.
#pragma once

#include <string>

#include "codecs/sample_picture.h"
#include "commands/trail_measure.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::python {

struct FileRequest {
  std::string xText, yText;  // as destreak-cli takes X and Y
  int repeat = 1;
  bool starMask = false, keepFlux = false;
  std::string outputDir;  // empty: beside the source
  int threads = 0;
};

// destreak-cli X Y FILE for one file (BMP, TIFF, PNG, FITS): the result's
// path, written atomically, never over the source. Throws what destreak-cli
// reports for the file.
std::string applyFile(const std::string& path, const FileRequest& request);

// The path applyFile writes for `path`.
std::string resultPathOf(const std::string& path, const FileRequest& request);

// The star mask and flux keeping are not there yet for deep samples:
// throws destreak-cli's refusal when either is asked for.
void refuseStarOptionsForSamples(bool starMask, bool keepFlux);

// --estimate's figures for a picture.
stars::TrailEstimate estimateSamples(const SamplePicture& picture);

// --auto's choice for a picture (ETooFewStars, ENothingToApply as
// destreak-cli gives them).
AutoStep autoStepForSamples(const SamplePicture& picture);

// --report's comparison: the stars of `before` found again in `after` at
// the noise level of before, on before's scale.
stars::Roundness reportSamples(const SamplePicture& before, const SamplePicture& after);

}  // namespace destreak::python
