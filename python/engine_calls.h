// What the Python module asks of destreak-cli's engine, one function per
// command, each a thin call into the pipeline (pipeline/) and its star
// tools, so that a file or an array goes through what destreak-cli runs.
#pragma once

#include <string>

#include "codecs/sample_picture.h"
#include "commands/sample_file.h"
#include "commands/trail_measure.h"
#include "filter/step_grid.h"
#include "model/sample_view.h"
#include "pipeline/pipeline.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::python {

struct FileRequest {
  std::string xText, yText;  // as destreak-cli takes X and Y
  int repeat = 1;
  bool starMask = false, keepFlux = false;
  std::string outputDir;  // empty: beside the source
  int threads = 0;        // the passes' threads; 0: every CPU
};

// destreak-cli X Y FILE for one file (BMP, TIFF, PNG, FITS), through the
// same pipeline: the result's path, written atomically, never over the
// source. Throws what destreak-cli reports for the file.
std::string applyFile(const std::string& path, const FileRequest& request);

// The path applyFile writes for `path`.
std::string resultPathOf(const std::string& path, const FileRequest& request);

// --star-mask (and --keep-flux, with keepFlux) on a picture's samples: the
// stage to run after each pass, made from every star of `picture` along
// `step`. `fullScale` as the codecs give it (0 for floats).
SampleStage starMaskStage(const ConstSamples& picture, double fullScale, stars::Step step, bool keepFlux);

// The same after a field map's varying pass: each star's piece along the
// grid's step there.
SampleStage starMaskStage(const ConstSamples& picture, double fullScale, const filter::StepGrid& grid, bool keepFlux);

// --estimate's figures for a picture.
stars::TrailEstimate estimateSamples(const SamplePicture& picture);
// --estimate --field's: the figures and the field map.
pipeline::FieldEstimate estimateFieldSamples(const SamplePicture& picture);

// --auto's choice for a picture (ETooFewStars, ENothingToApply as
// destreak-cli gives them).
AutoStep autoStepForSamples(const SamplePicture& picture);

// --report's comparison: the stars of `before` found again in `after` at
// the noise level of before, on before's scale.
stars::Roundness reportSamples(const SamplePicture& before, const SamplePicture& after);

}  // namespace destreak::python
