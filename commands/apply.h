// The Apply command's steps over a picture holder, shared by the window and
// destreak-cli: X from the first text (a failure stops before the second is
// read), Y, the picture's size, the size check, the sampling pass, the
// darkest-pixel pass, the result name and the write. The caller sets the
// title text back when this returns; on a failure whatever had been changed
// stays changed (caption, picture, planes), and the error propagates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/apply_options.h"
#include "filter/passes.h"
#include "filter/planes.h"
#include "commands/picture.h"

namespace destreak {

// The path the steps write to: the result name beside `fileName`, or in
// options.outputDir.
std::string resultPath(std::string_view fileName, std::string_view xText, std::string_view yText,
                       const ApplyOptions& options);

// Runs the steps and returns the path the result was written to.
std::string applyToPicture(Picture& picture, std::string_view xText, std::string_view yText,
                           std::string_view fileName, filter::PlanesRef planes,
                           const filter::ProgressFn& progress, const ApplyOptions& options = {});

}  // namespace destreak
