// The passes' progress as the window's caption words it ("Quantization 12%",
// "Computing 40%"); destreak-cli shows the same words beside its bar.
#pragma once

#include <string>

#include "filter/progress.h"

namespace destreak {

std::string progressCaption(filter::Phase phase, int percent);

}  // namespace destreak
