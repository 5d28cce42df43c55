// Progress of the passes as numbers. Each front end words it: the window as
// its caption, the command-line tool as its bar.
#pragma once

#include <functional>

namespace destreak::filter {

enum class Phase { Sampling, Darkest };

// Receives (phase, percent) for each visited column in column order, the
// percent being R(x * 100 / W) with ties to even; a report equal to the one
// before may be left out.
using ProgressFn = std::function<void(Phase phase, int percent)>;

}  // namespace destreak::filter
