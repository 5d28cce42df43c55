// Measuring the trail on a full-size 24-bit field, against one Apply at
// (5, 3) on the same picture (both passes, all cores): the estimate should
// take no longer than the filter run it sets up.
#include <benchmark/benchmark.h>

#include <string_view>

#include "bitmap_view.h"
#include "filter/passes.h"
#include "star_field.h"
#include "stars/trail_estimate.h"

namespace {

using namespace destreak;

Bitmap& field() {
  static Bitmap bitmap = bench::makeStarField();
  return bitmap;
}

void estimate(benchmark::State& state) {
  stars::testing::BitmapView view(field());
  stars::StarOptions options;
  options.threads = static_cast<int>(state.range(0));
  stars::TrailEstimate e;
  for (auto _ : state) {
    e = stars::estimateTrail(view, options);
    benchmark::DoNotOptimize(e);
  }
  state.counters["stars"] = e.starsUsed;
  state.counters["stepX"] = e.step.x;
  state.counters["stepY"] = e.step.y;
}
BENCHMARK(estimate)->Name("EstimateTrail/7000x5000/threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void applyFiveThree(benchmark::State& state) {
  static filter::Planes planes;
  Bitmap& bitmap = field();
  stars::testing::BitmapView view(bitmap);
  const auto quiet = [](std::string_view) {};
  for (auto _ : state) {
    filter::samplingPass(view, bitmap.widthPx(), bitmap.heightPx(), planes.ref(), quiet);
    filter::darkestPass(view, 5, 3, bitmap.widthPx(), bitmap.heightPx(), planes.ref(), quiet);
  }
}
// Registered after the estimate, which must see the unfiltered field.
BENCHMARK(applyFiveThree)->Name("Apply/5_3/7000x5000/allCores")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
