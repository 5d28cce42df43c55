// The real filter engine run along a step over a picture held in memory, as
// destreak-cli runs it: for the tests that measure what a step does to the
// stars. One pair of planes for the whole test program (280 MB).
#pragma once

#include <string_view>

#include "filter/passes.h"
#include "filter/planes.h"
#include "stars/trail_estimate.h"

namespace destreak::stars::testing {

inline filter::Planes& sharedPlanes() {
  static filter::Planes planes;
  return planes;
}

inline void applyStep(filter::PictureSink& picture, Step step) {
  const auto quiet = [](filter::Phase, int) {};
  filter::samplingPass(picture, picture.widthPx(), picture.heightPx(), sharedPlanes().ref(), quiet);
  filter::darkestPass(picture, step.x, step.y, picture.widthPx(), picture.heightPx(), sharedPlanes().ref(), quiet);
}

}  // namespace destreak::stars::testing
