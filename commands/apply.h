// The Apply command's steps over a picture holder, shared by the window and
// destreak-cli: X from the first text (a failure stops before the second is
// read), Y, the picture's size, the size check, the sampling pass, the
// darkest-pixel pass, the result name and the write. The caller sets the
// title text back when this returns; on a failure whatever had been changed
// stays changed (caption, picture, planes), and the error propagates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filter/passes.h"
#include "filter/planes.h"
#include "commands/picture.h"

namespace destreak {

struct ApplyOptions {
  // How many times the two passes run before the write (destreak-cli's
  // --repeat); the window always runs them once.
  int repeat = 1;
  // Where the result goes; empty: beside the loaded file (destreak-cli's
  // --output-dir sets it).
  std::string outputDir;
  filter::EngineOptions engine;
  // destreak-cli's --star-mask: the darkest-pixel pass writes through the
  // sink this makes of the picture (one that passes some writes on), and
  // afterPass runs after each pass (--keep-flux, the sky put back). Unset:
  // the pass writes the picture itself.
  std::function<std::unique_ptr<filter::PictureSink>(filter::PictureSink& picture)> passSink;
  std::function<void(filter::PictureSink& picture)> afterPass;
};

// The path the steps write to: the result name beside `fileName`, or in
// options.outputDir.
std::string resultPath(std::string_view fileName, std::string_view xText, std::string_view yText,
                       const ApplyOptions& options);

// Runs the steps and returns the path the result was written to.
std::string applyToPicture(Picture& picture, std::string_view xText, std::string_view yText,
                           std::string_view fileName, filter::PlanesRef planes,
                           const filter::ProgressFn& progress, const ApplyOptions& options = {});

}  // namespace destreak
