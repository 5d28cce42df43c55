// What destreak-cli asks of the pipeline, and what each file came to.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "stars/step_choice.h"

namespace destreak::pipeline {

struct Input {
  std::string name;  // as typed: messages name it
  std::string path;  // full path: what is read, and the result is named from
};

// The full path the open dialog would have given: absolute, without "."
// parts. ".." stays, since dropping it lexically could lead past a symbolic
// link into another folder. The path as given when the current folder
// cannot be had.
std::string absolutePath(const std::string& file);
// An input as typed, with its full path.
inline Input inputFor(const std::string& file) { return {file, absolutePath(file)}; }

struct Job {
  std::vector<Input> inputs;
  // The step as typed (the result's name records the texts) and converted;
  // unused with autoStep.
  std::string xText, yText;
  std::int32_t x = 0, y = 0;
  int repeat = 1;
  std::string outputDir;   // full path, or empty: each result beside its source
  bool autoStep = false;   // the measured step instead of X Y (or the field map, where the trail turns)
  std::string mapFile = {};  // a field map to apply instead of X Y (pipeline/field_map_file.h)
  bool report = false;     // the stars' roundness before and after
  bool starMask = false;   // the pass written only on the stars
  bool keepFlux = false;   // and their flux given back (with starMask)
  int threads = 0;         // the passes' threads; 0: every CPU this process may use
};

struct FileOutcome {
  Input input;
  std::string result;                        // the path written
  std::optional<stars::Roundness> roundness;  // with report
  // With report and keepFlux: the stars whose restored light was scaled to
  // fit below full scale.
  std::optional<std::int64_t> starsFitted;
  double pixelScaleArcsec = 0;                // the source's, from its header; 0 unknown
  bool mapped = false;                        // a field map was applied, not one step
  std::exception_ptr error;                  // set when the file failed
};

}  // namespace destreak::pipeline
