#include "stars/step_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/worker_pool.h"
#include "stars/median.h"

namespace destreak::stars {
namespace {

// Enough matched stars for a median to a percent; more costs time only.
constexpr int kEnoughStars = 400;
// Around each block, the background tiles' reach and the filter's window.
constexpr std::int32_t kMarginPx = 32;

// A rectangle of a picture copied into memory, with its own coordinates.
class Patch : public filter::PictureSink {
 public:
  Patch(const filter::PictureSource& picture, const PixelRect& r)
      : w_(r.widthPx), h_(r.heightPx), words_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_)) {
    for (std::int32_t y = 0; y < h_; ++y) picture.readRow(r.y + y, r.x, w_, words_.data() + index(0, y));
  }
  std::int32_t widthPx() const override { return w_; }
  std::int32_t heightPx() const override { return h_; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override { return words_[index(x, y)]; }
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord c) override { words_[index(x, y)] = c; }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    std::copy_n(words_.data() + index(x0, y), n, out);
  }
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override {
    std::copy_n(in, n, words_.data() + index(x0, y));
  }

 private:
  std::size_t index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
  }
  std::int32_t w_, h_;
  std::vector<filter::ColourWord> words_;
};

// A rectangle of a deep picture copied into memory as float samples (its
// colour channels, physical values), read on the picture's own range.
class DeepPatch {
 public:
  DeepPatch(const SampleLevels& picture, const PixelRect& r) : low_(picture.low()), high_(picture.high()) {
    const SampleLayout& from = picture.samples().layout;
    layout_.type = SampleType::Float32;
    layout_.widthPx = r.widthPx;
    layout_.heightPx = r.heightPx;
    layout_.channels = layout_.levelChannels = std::max(1, from.levelChannels);
    layout_.pixelStride = layout_.channels;
    layout_.rowStride = static_cast<std::ptrdiff_t>(r.widthPx) * layout_.channels;
    layout_.planeStride = 1;  // channels interleaved
    values_.resize(static_cast<std::size_t>(layout_.rowStride) * static_cast<std::size_t>(r.heightPx));
    for (std::int32_t y = 0; y < r.heightPx; ++y)
      picture.readPhysical(r.y + y, r.x, r.widthPx, values_.data() + static_cast<std::ptrdiff_t>(y) * layout_.rowStride);
  }
  ConstSamples samples() const { return {layout_, values_.data()}; }
  Samples samples() { return {layout_, values_.data()}; }
  SampleLevels view() const { return SampleLevels(samples(), low_, high_); }

 private:
  SampleLayout layout_;
  std::vector<float> values_;
  double low_, high_;
};

std::int32_t lengthOf(Step s) { return std::max(std::abs(s.x), std::abs(s.y)); }

// The estimate's step first (the trials keep the first of equals), then
// every length from three below to two above, odd and even alike, along the
// measured angle and a degree or two either side of it: a thin star on a
// slanted trail is rounded best by the step whose samples fall on the
// grid as its light does, which may be a pixel off the measured length or
// direction ((3, 5) rounds where (2, 4) leaves 1.55).
std::vector<Step> candidateSteps(const TrailEstimate& estimate) {
  const std::int32_t c0 = lengthOf(estimate.step);
  std::vector<Step> out{estimate.step};
  for (const double turnDeg : {0.0, -1.0, 1.0, -2.0, 2.0})
    for (std::int32_t c = std::max(2, c0 - 3); c <= c0 + 2; ++c) {
      const Step s = stepAlong(estimate.angleDeg + turnDeg, c);
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
  return out;
}

// The trials over either kind of patch: makePatch(rect) copies a block,
// filtered(patch, step) returns it filtered, view(patch) is what the star
// finder reads.
template <class MakePatch, class Filtered, class View>
StepChoice chooseStepOver(std::int32_t w, std::int32_t h, const TrailEstimate& estimate,
                          const std::vector<PixelRect>& cores, const StarOptions& options, const TrialRun& run,
                          const MakePatch& makePatch, const Filtered& filtered, const View& view) {
  StepChoice choice;
  choice.step = estimate.step;
  const std::int32_t c0 = lengthOf(estimate.step);
  if (c0 < 2) return choice;
  const std::vector<Step> candidates = candidateSteps(estimate);
  const std::int32_t reach = kMarginPx + c0 / 2 + 2;

  // The blocks with their surroundings, and their stars before.
  using PatchType = decltype(makePatch(PixelRect{}));
  struct Block {
    PatchType patch;
    PixelRect core;  // in the patch's coordinates
    StarCensus before;
  };
  std::vector<Block> blocks;
  int have = 0;
  // A block is too small to share among threads: starting them costs more
  // than the block (measured: 0.6 s against 0.14 s for --auto's trials on
  // 7000 x 5000).
  StarOptions one = options;
  one.threads = 1;
  // The blocks' stars before are found a round of blocks at a time, side by
  // side; the blocks kept are the shortest prefix of `cores` that holds
  // enough stars, as if they were found one after another.
  const auto threads = static_cast<std::size_t>(std::max(1, run.threads));
  std::vector<std::optional<Block>> round;
  for (std::size_t next = 0; next < cores.size() && have < kEnoughStars;) {
    round.assign(std::min(threads, cores.size() - next), std::nullopt);
    parallelFor(static_cast<std::int32_t>(round.size()), static_cast<int>(threads), [&](std::int32_t k, int) {
      const PixelRect& core = cores[next + static_cast<std::size_t>(k)];
      const std::int32_t x0 = std::max(0, core.x - reach), y0 = std::max(0, core.y - reach);
      const std::int32_t x1 = std::min(w, core.x + core.widthPx + reach);
      const std::int32_t y1 = std::min(h, core.y + core.heightPx + reach);
      Block b{makePatch(PixelRect{x0, y0, x1 - x0, y1 - y0}), {core.x - x0, core.y - y0, core.widthPx, core.heightPx}, {}};
      b.before = findStarsIn(view(b.patch), b.core, 1.0, one);
      round[static_cast<std::size_t>(k)] = std::move(b);
    });
    for (std::optional<Block>& b : round) {
      if (have >= kEnoughStars) break;
      have += static_cast<int>(b->before.stars.size());
      blocks.push_back(std::move(*b));
    }
    next += round.size();
  }

  // Each candidate's trial on each block reads only the block's copy, so
  // they all run side by side; each candidate is judged afterwards on its
  // blocks in order, and the candidates in candidate order, so the choice is
  // the same on any number of threads.
  const auto total = static_cast<std::int32_t>(candidates.size());
  const auto blockCount = static_cast<std::int32_t>(blocks.size());
  std::vector<StarCensus> afterTrial(static_cast<std::size_t>(total) * blocks.size());
  std::vector<std::int32_t> blocksLeft(candidates.size(), blockCount);
  std::mutex reporting;
  std::int32_t done = 0;
  const auto tryStep = [&](std::int32_t item, int) {
    const std::int32_t i = item / blockCount, k = item % blockCount;
    const Block& b = blocks[static_cast<std::size_t>(k)];
    const PatchType trial = filtered(b.patch, candidates[static_cast<std::size_t>(i)]);
    StarOptions atBefore = one;
    atBefore.detectionNoise = b.before.medianNoise;
    afterTrial[static_cast<std::size_t>(item)] = findStarsIn(view(trial), b.core, 1.0, atBefore);
    if (run.progress) {
      const std::lock_guard<std::mutex> lock(reporting);
      if (--blocksLeft[static_cast<std::size_t>(i)] == 0) run.progress(++done, total);
    }
  };
  parallelFor(total * blockCount, std::max(1, run.threads), tryStep);
  std::vector<StepTrial> trials(candidates.size());
  for (std::int32_t i = 0; i < total; ++i) {
    std::vector<Star> before, after;
    for (std::int32_t k = 0; k < blockCount; ++k) {
      // Pooled, each block moved far from the others so that no match
      // crosses from one to another.
      const double offset = 1e6 * static_cast<double>(k);
      for (Star s : blocks[static_cast<std::size_t>(k)].before.stars) s.x += offset, before.push_back(s);
      for (Star s : afterTrial[static_cast<std::size_t>(i * blockCount + k)].stars) s.x += offset, after.push_back(s);
    }
    trials[static_cast<std::size_t>(i)] = StepTrial{candidates[static_cast<std::size_t>(i)], compareStars(before, after)};
  }

  double bestElongation = std::numeric_limits<double>::infinity();
  for (const StepTrial& trial : trials) {
    // A step that erases most stars is no rounding, whatever the few left
    // say. Faint stars on a real frame drop below the threshold even at the
    // right step (they lose light), so a quarter is enough.
    const Roundness& r = trial.roundness;
    const bool usable = r.matched >= std::max(kMinStars, r.starsBefore / 4);
    const bool rounder = usable && r.elongationAfter <= kMaxRatio * r.elongationBefore && r.medianRatio < 1;
    // Of the steps that make the stars rounder, the roundest.
    if (rounder && r.elongationAfter < bestElongation) {
      bestElongation = r.elongationAfter;
      choice.step = trial.step;
      choice.rounder = true;
    }
    choice.trials.push_back(trial);
  }
  return choice;
}

}  // namespace

Roundness compareStars(const std::vector<Star>& before, const std::vector<Star>& after) {
  Roundness r;
  r.starsBefore = static_cast<int>(before.size());
  r.starsAfter = static_cast<int>(after.size());
  // Sorted by x, each star before takes the nearest after within reach;
  // kept stars are isolated, so no two compete for one.
  std::vector<const Star*> byX;
  byX.reserve(after.size());
  for (const Star& s : after) byX.push_back(&s);
  std::sort(byX.begin(), byX.end(), [](const Star* a, const Star* b) { return a->x < b->x; });
  std::vector<double> eb, ea, ratio;
  std::vector<Star> matchedBefore, matchedAfter;
  for (const Star& b : before) {
    auto it = std::lower_bound(byX.begin(), byX.end(), b.x - kMatchPx, [](const Star* s, double x) { return s->x < x; });
    const Star* best = nullptr;
    double bestDist = kMatchPx;
    for (; it != byX.end() && (*it)->x <= b.x + kMatchPx; ++it) {
      const double d = std::hypot((*it)->x - b.x, (*it)->y - b.y);
      if (d <= bestDist) bestDist = d, best = *it;
    }
    if (!best) continue;
    eb.push_back(b.elongation);
    ea.push_back(best->elongation);
    ratio.push_back(best->elongation / b.elongation);
    matchedBefore.push_back(b);
    matchedAfter.push_back(*best);
  }
  r.matched = static_cast<int>(ratio.size());
  if (r.matched > 0) {  // else the 1s of no change
    r.elongationBefore = median(eb);
    r.elongationAfter = median(ea);
    r.medianRatio = median(ratio);
    r.shapeBefore = shapeOf(matchedBefore);
    r.shapeAfter = shapeOf(matchedAfter);
  }
  return r;
}

Roundness compareRoundness(const StarCensus& before, const filter::PictureSource& after, const StarOptions& options) {
  StarOptions atBefore = options;
  atBefore.detectionNoise = before.medianNoise;
  return compareStars(before.stars, findStars(after, atBefore).stars);
}

StepChoice chooseStep(const filter::PictureSource& picture, const TrailEstimate& estimate,
                      const std::vector<PixelRect>& cores, const ApplyStep& apply, const StarOptions& options,
                      const TrialRun& run) {
  return chooseStepOver(
      picture.widthPx(), picture.heightPx(), estimate, cores, options, run,
      [&](const PixelRect& r) { return Patch(picture, r); },
      [&](const Patch& p, Step step) {
        Patch out = p;
        apply(out, step);
        return out;
      },
      [](const Patch& p) -> const filter::PictureSource& { return p; });
}

StepChoice chooseStep(const SampleLevels& picture, const TrailEstimate& estimate, const std::vector<PixelRect>& cores,
                      const ApplySamples& apply, const StarOptions& options, const TrialRun& run) {
  return chooseStepOver(
      picture.widthPx(), picture.heightPx(), estimate, cores, options, run,
      [&](const PixelRect& r) { return DeepPatch(picture, r); },
      [&](const DeepPatch& p, Step step) {
        DeepPatch out = p;  // the pass writes every sample
        apply(p.samples(), out.samples(), step);
        return out;
      },
      [](const DeepPatch& p) { return p.view(); });
}

}  // namespace destreak::stars
