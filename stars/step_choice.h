// --auto's choice of step. Which step rounds the stars best depends on more
// than the trail's length (wide stars want a shorter one: the filter also
// narrows their wings along the step), so a few candidates near the
// estimate are tried on the blocks the estimate measured, and the one that
// leaves the same stars roundest wins, provided it makes them rounder at
// all.
#pragma once

#include <functional>
#include <vector>

#include "filter/picture_view.h"
#include "model/sample_view.h"
#include "stars/sample_levels.h"
#include "stars/star_finder.h"
#include "stars/star_shape.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {

// The same stars before and after a filter run, matched by position.
struct Roundness {
  int starsBefore = 0, starsAfter = 0;  // detected
  int matched = 0;
  double elongationBefore = 1, elongationAfter = 1;  // medians over the matched stars
  double medianRatio = 1;                            // median over them of after / before
  // The matched stars' shape before and after (star_shape.h).
  ShapeFigures shapeBefore, shapeAfter;
};

// A star after is the same as one before when its centroid is this close:
// the filter moves a centroid by about half a pixel along the step.
inline constexpr double kMatchPx = 2.0;

Roundness compareStars(const std::vector<Star>& before, const std::vector<Star>& after);

// Detects the stars of `after` at the noise level `before` was measured at
// (the filter lowers the noise, which would let fainter stars in) and
// compares them with `before`'s.
Roundness compareRoundness(const StarCensus& before, const filter::PictureSource& after,
                           const StarOptions& options = {});

// Runs the filter along `step` over a picture held in memory (the caller's
// engine and planes); the pictures are small blocks, best run on one thread.
using ApplyStep = std::function<void(filter::PictureSink& picture, Step step)>;

struct StepTrial {
  Step step;
  Roundness roundness;
};

struct StepChoice {
  Step step;             // the best trial's
  // It makes the matched stars rounder: their median elongation falls by
  // the factor kMaxRatio at least, and the typical star's does not rise
  // (median per-star ratio below 1).
  bool rounder = false;
  std::vector<StepTrial> trials;
};

// Rounder means a median elongation of the same stars at most this times
// the one before.
inline constexpr double kMaxRatio = 0.98;

// How the trials run: on up to `threads` threads at once, `apply` then
// being called from several at a time (each call on its own copy of a
// block); `progress` hears (trials done, trials in all) as each ends, one
// call at a time.
struct TrialRun {
  int threads = 1;
  std::function<void(int done, int total)> progress;
};

// Candidates: the estimate's step and the lengths from three below to two
// above its own, odd and even, along the measured angle and 1 and 2 degrees
// either side of it, each run over
// the first of `cores` (the estimate's blocks, with their surroundings)
// until a few hundred stars are in.
StepChoice chooseStep(const filter::PictureSource& picture, const TrailEstimate& estimate,
                      const std::vector<PixelRect>& cores, const ApplyStep& apply, const StarOptions& options = {},
                      const TrialRun& run = {});

// The same on a deep picture at its own depth: the blocks are copied as
// float samples of its colour channels and `apply` runs the deep pass from
// one copy into another of the same layout.
using ApplySamples = std::function<void(const ConstSamples& source, const Samples& result, Step step)>;
StepChoice chooseStep(const SampleLevels& picture, const TrailEstimate& estimate, const std::vector<PixelRect>& cores,
                      const ApplySamples& apply, const StarOptions& options = {},
                      const TrialRun& run = {});

}  // namespace destreak::stars
