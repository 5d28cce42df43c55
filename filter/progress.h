// Progress of the passes as numbers. Each front end words it: the window as
// its caption, the command-line tool as its bar.
#pragma once

#include <cstdint>
#include <functional>

#include "filter/rounding.h"

namespace destreak::filter {

// Measuring and Trials are destreak-cli --auto's, before any pass: finding
// the sample stars, then trying the candidate steps on them. The window's
// Apply never reports them.
enum class Phase { Sampling, Darkest, Measuring, Trials };

// Receives (phase, percent) for each visited column in column order, the
// percent being R(x * 100 / W) with ties to even; a report equal to the one
// before may be left out.
using ProgressFn = std::function<void(Phase phase, int percent)>;

// Reports (phase, R(i * 100 / n)) for step i of n (> 0), skipping a percent
// equal to the last one.
class PercentReporter {
 public:
  PercentReporter(Phase phase, std::int32_t n, const ProgressFn& progress)
      : phase_(phase), n_(n), progress_(progress) {}

  void at(std::int32_t i) {
    const std::int32_t percent = columnPercent(i, n_);
    if (percent == last_) return;
    last_ = percent;
    if (progress_) progress_(phase_, percent);
  }
  void each(std::int32_t from, std::int32_t to) {  // [from, to)
    for (std::int32_t i = from; i < to; ++i) at(i);
  }

 private:
  Phase phase_;
  std::int32_t n_;
  const ProgressFn& progress_;
  std::int32_t last_ = -1;
};

}  // namespace destreak::filter
