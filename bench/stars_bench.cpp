// Measuring the trail on a full-size 24-bit field, against one Apply at
// (5, 3) on the same picture (both passes), each on all cores and on one
// thread: the estimate should take no longer than the filter run it sets up;
// and on the same pixels as 16-bit samples, within 1.3 times the bitmap's.
// The estimate measures a sample of the field; the whole-field census is
// timed beside it, and the counters show that both give the same trail.
// A sparse field, where the sample runs out of blocks before it has enough
// stars, is the estimate's worst case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/bitmap_view.h"
#include "filter/passes.h"
#include "star_field.h"
#include "stars/sample_levels.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace {

using namespace destreak;

Bitmap& field() {
  static Bitmap bitmap = bench::makeStarField();
  return bitmap;
}

// A fifteenth of the stars: fewer kept than the sample asks for, so every
// block is measured.
Bitmap& sparseField() {
  static Bitmap bitmap = [] {
    bench::StarFieldOptions o;
    o.starCount = 2000;
    o.seed = 2;
    return bench::makeStarField(o);
  }();
  return bitmap;
}

void report(benchmark::State& state, const stars::TrailEstimate& e) {
  state.counters["stars"] = e.starsUsed;
  state.counters["stepX"] = e.step.x;
  state.counters["stepY"] = e.step.y;
  state.counters["angle"] = e.angleDeg;
  state.counters["length"] = e.lengthPx;
}

void estimate(benchmark::State& state, Bitmap& bitmap) {
  BitmapView view(bitmap);
  stars::StarOptions options;
  options.threads = static_cast<int>(state.range(0));
  stars::TrailEstimate e;
  stars::StarSample sample;
  for (auto _ : state) {
    // What estimateTrail(view, options) does, with the block count kept.
    sample = stars::sampleStars(view, options);
    e = stars::estimateTrail(view, sample.census.stars);
    benchmark::DoNotOptimize(e);
  }
  report(state, e);
  state.counters["blocks"] = sample.blocksMeasured;
}

// The same pixels as 16-bit RGB samples (each channel times 257, as a
// 16-bit file of the same picture holds them), read at their own depth:
// the estimate should take no more than 1.3 times its time on the bitmap.
const std::vector<std::uint16_t>& deepField() {
  static const std::vector<std::uint16_t> samples = [] {
    const BitmapView view(field());
    const std::int32_t w = view.widthPx(), h = view.heightPx();
    std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    std::vector<filter::ColourWord> row(static_cast<std::size_t>(w));
    for (std::int32_t y = 0; y < h; ++y) {
      view.readRow(y, 0, w, row.data());
      for (std::int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
              static_cast<std::uint16_t>(((static_cast<std::uint32_t>(row[static_cast<std::size_t>(x)]) >> (8 * c)) & 0xFF) * 257);
    }
    return out;
  }();
  return samples;
}

void estimateDeep(benchmark::State& state) {
  const std::vector<std::uint16_t>& samples = deepField();
  const std::int32_t w = field().widthPx(), h = field().heightPx();
  const ConstSamples view{{SampleType::UInt16, w, h, 3, 3, 3, static_cast<std::ptrdiff_t>(w) * 3, 1, 1, 0},
                                  samples.data()};
  stars::StarOptions options;
  options.threads = static_cast<int>(state.range(0));
  stars::TrailEstimate e;
  for (auto _ : state) {
    // As destreak-cli reads a 16-bit file: the range, then the estimate.
    const stars::SampleLevels levels(view, 65535);
    e = stars::estimateTrail(levels, stars::sampleStars(levels, options).census.stars);
    benchmark::DoNotOptimize(e);
  }
  report(state, e);
}

void estimateWholeField(benchmark::State& state) {
  BitmapView view(field());
  stars::StarOptions options;
  options.threads = static_cast<int>(state.range(0));
  stars::TrailEstimate e;
  for (auto _ : state) {
    e = stars::estimateTrail(view, stars::findStars(view, options).stars);
    benchmark::DoNotOptimize(e);
  }
  report(state, e);
}

// --auto's measurement: the sampled estimate, then the candidate steps run
// through the real engine on the sample's first blocks and the stars there
// measured again.
void autoChoice(benchmark::State& state) {
  static filter::Planes planes;
  BitmapView view(field());
  stars::StarOptions options;
  options.threads = static_cast<int>(state.range(0));
  const auto quiet = [](filter::Phase, int) {};
  const filter::EngineOptions engine{1};  // as destreak-cli runs the trials
  stars::StepChoice choice;
  for (auto _ : state) {
    const stars::StarSample sample = stars::sampleStars(view, options);
    const stars::TrailEstimate e = stars::estimateTrail(view, sample.census.stars);
    choice = stars::chooseStep(view, e, sample.cores, [&](filter::PictureSink& patch, stars::Step step) {
      filter::samplingPass(patch, patch.widthPx(), patch.heightPx(), planes.ref(), quiet, engine);
      filter::darkestPass(patch, step.x, step.y, patch.widthPx(), patch.heightPx(), planes.ref(), quiet, engine);
    }, options);
    benchmark::DoNotOptimize(choice);
  }
  state.counters["stepX"] = choice.step.x;
  state.counters["stepY"] = choice.step.y;
  state.counters["candidates"] = static_cast<double>(choice.trials.size());
}

void applyFiveThree(benchmark::State& state) {
  static filter::Planes planes;
  Bitmap& bitmap = field();
  BitmapView view(bitmap);
  const auto quiet = [](filter::Phase, int) {};
  const filter::EngineOptions options{static_cast<int>(state.range(0))};
  for (auto _ : state) {
    filter::samplingPass(view, bitmap.widthPx(), bitmap.heightPx(), planes.ref(), quiet, options);
    filter::darkestPass(view, 5, 3, bitmap.widthPx(), bitmap.heightPx(), planes.ref(), quiet, options);
  }
}

BENCHMARK_CAPTURE(estimate, field, field())
    ->Name("EstimateTrail/7000x5000/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(estimateDeep)
    ->Name("EstimateTrail/7000x5000/uint16/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(estimateWholeField)
    ->Name("WholeFieldEstimate/7000x5000/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(estimate, sparse, sparseField())
    ->Name("EstimateTrail/7000x5000/sparse/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(autoChoice)
    ->Name("AutoChoice/7000x5000/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Registered after the estimates, which must see the unfiltered field.
BENCHMARK(applyFiveThree)
    ->Name("Apply/5_3/7000x5000/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
