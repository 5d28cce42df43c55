// destreak-cli's trail lines: --estimate measures each picture's trail and
// prints it, --report prints how round the stars were before and after a
// run (the pipeline measures both, pipeline/star_tools.h). Every printed
// line is one JSON object, so that scripts can read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::cli {

// --estimate's line: {"file", "x", "y", "stars", "medianElongation",
// "angleDeg", "lengthPx", "momentLengthPx", "coherence"}.
std::string estimateLine(std::string_view file, const stars::TrailEstimate& estimate);

// --report's line: {"file", "result", "elongationBefore", "elongationAfter",
// "starsBefore", "starsAfter", "matched", "medianRatio"}: the two
// elongations are medians over the matched stars (null when none matched),
// the star counts those detected in each picture, the ratio the median over
// the matched stars of after / before; with --keep-flux, "starsFitted": the
// stars whose restored light was scaled to fit below full scale. With a
// pixel scale (the header's or --pixel-scale), "pixelScaleArcsec",
// "fwhmBeforeArcsec" and "fwhmAfterArcsec" last.
std::string reportLine(std::string_view file, std::string_view result, const stars::Roundness& roundness,
                       std::optional<std::int64_t> starsFitted = std::nullopt, double pixelScaleArcsec = 0);

// Runs --estimate over the files: one line on stdout per measured file, one
// message on stderr per failed one. Returns the exit status (1 when any
// failed).
// With `field`, each line also has "field" ("uniform" or "varying"),
// "fieldReason" and "map" (the field map, pipeline/field_map_file.h); with
// `mapOut`, the one file's map is written there. A `pixelScaleArcsec` above
// 0 (--pixel-scale) stands for every file's header's.
int runEstimate(const std::vector<std::string>& files, bool field = false, const std::string& mapOut = {},
                double pixelScaleArcsec = 0);

}  // namespace destreak::cli
