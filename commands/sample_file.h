// The command-line tool's Apply for TIFF, PNG and FITS files: read at the
// file's own depth, the deep darkest-pixel pass, and the result written
// beside the source (or in another folder) in the source's form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "filter/passes.h"
#include "filter/sample_view.h"
#include "codecs/sample_picture.h"

namespace destreak {

enum class SampleFileFormat { Tiff, Png, Fits };

// By extension, any case: tif, tiff; png; fits, fit, fts. Nothing for the
// window's formats (bmp, ico, wmf, emf) and anything else.
std::optional<SampleFileFormat> sampleFileFormatOf(std::string_view path);

// `<path without its extension>o<X text>_<Y text>.<the path's extension>`,
// the extension as the source spells it; in `folder` when that is not empty.
std::string sampleResultFileName(std::string_view path, std::string_view xText, std::string_view yText,
                                 std::string_view folder = {});

SamplePicture readSampleFile(const std::string& path);
// `history` names the step for formats that record it (FITS HISTORY).
// `sourcePath` names the file that must never be replaced (AtomicFile).
void writeSampleFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                     const std::string& sourcePath);

// The filter's view of a picture.
filter::ConstSamples sampleView(const SamplePicture& picture);
filter::Samples sampleView(SamplePicture& picture);

// The HISTORY text of a run: "destreak-cli 0.2: darkest-pixel pass along
// (5, 3)", with ", applied N times" for a repeat.
std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat);

struct SampleApplyOptions {
  int repeat = 1;
  filter::EngineOptions engine;
  std::string outputDir;  // empty: beside the source
  // Sees the result's path before any work; throws to refuse it.
  std::function<void(const std::string&)> checkResult;
  // Runs after each pass on what it read and what it wrote (--star-mask
  // and --keep-flux: the mask kept, the stars' sky and light put back).
  std::function<void(const filter::ConstSamples& source, const filter::Samples& result)> afterPass;
};

// X from xText, Y from yText (EConvertError as Apply), the pass `repeat`
// times, then the write (never over `path`). `picture` holds the result afterwards. Returns the
// path written.
std::string applyToSampleFile(SamplePicture& picture, std::string_view xText, std::string_view yText,
                              const std::string& path, const filter::ProgressFn& progress,
                              const SampleApplyOptions& options = {});

}  // namespace destreak
