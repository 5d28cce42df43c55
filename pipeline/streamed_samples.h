// destreak-cli's Apply over TIFF, PNG and FITS files in bands of rows:
// each band is read with the rows its searches reach above and below,
// filtered, and written at once, so that a run holds a few bands and never
// the picture. There is no size
// limit but the bands' memory. The bytes written are exactly those of the
// whole-picture path (applyToSampleFile), through the same atomic save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filter/passes.h"

namespace destreak {

struct StreamedSampleOptions {
  filter::EngineOptions engine;
  // Stored rows per band; 0: about 8 MB of rows.
  std::int32_t bandRows = 0;
  // Runs once the source's header is read and the bands are had, before
  // the result is created; throws to refuse the result.
  std::function<void()> beforeWriting;
  // The FITS HISTORY text (sampleHistory).
  std::string history;
};

class StreamedSamples {
 public:
  // Whether the path may serve the file and step: a format with row
  // readers and writers, and a step with a direction (X = Y = 0 fails on
  // the whole-picture path, with its message).
  static bool serves(const std::string& path, std::int32_t stepX, std::int32_t stepY);

  // Reads `path`, filters it along (stepX, stepY) and writes `resultPath`
  // (never over `path`); a file stored plane after plane is filtered once
  // for each plane it writes, a raw colour frame one phase of its pattern
  // at a time (filter/mosaic_passes.h). Returns false, having written nothing, for a
  // form only the whole-picture path writes (interlaced PNG, FITS with
  // checksums). Throws what the codec's header read throws, then
  // EPictureTooLarge (BandsTooLarge) when the bands cannot be had, then what
  // `beforeWriting`, creating and writing the result throw; a result not
  // finished is never left behind. `progress` hears (Darkest, the share of
  // rows written).
  static bool apply(const std::string& path, const std::string& resultPath, std::int32_t stepX, std::int32_t stepY,
                    const filter::ProgressFn& progress, const StreamedSampleOptions& options = {});
};

}  // namespace destreak
