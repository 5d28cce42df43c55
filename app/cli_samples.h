// destreak-cli on TIFF, PNG and FITS files: the same Apply, --auto,
// --estimate and --report as for BMP, at the file's own depth.
#pragma once

#include <functional>
#include <string>

#include "app/cli_options.h"
#include "filter/passes.h"
#include "filter/planes.h"
#include "stars/trail_estimate.h"

namespace destreak::cli {

// Whether `path` is read by the deep codecs rather than the picture holder.
bool isSampleFile(const std::string& path);

// --estimate for one such file.
stars::TrailEstimate estimateSampleFile(const std::string& path);

struct SampleOutcome {
  std::string result;      // the path written
  std::string reportLine;  // with --report
};

// One file of an Apply or --auto run; `path` is its full path, `outputDir`
// empty or the folder for the result; `planes` are not needed: --auto's trials run the deep pass on copies of their blocks.
// `checkResult` sees the result's path before the picture is filtered, and
// throws to refuse it.
SampleOutcome runSampleFile(const std::string& path, const CliOptions& options, const std::string& outputDir,
                            const ApplyOperands& operands, filter::PlanesRef planes,
                            const std::function<void(const std::string&)>& checkResult,
                            const filter::ProgressFn& progress);

}  // namespace destreak::cli
