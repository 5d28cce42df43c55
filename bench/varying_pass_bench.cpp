// The varying-step pass against its transcription on a 24-bit star field,
// along a 6 x 4 grid of steps turning from (5, 2) to (-12, 4) as a rotated
// field's do: the engine on the full 7000 x 5000 field, the transcription
// on a crop; both report pixels per second (items_per_second).
//
//   varying_pass_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "commands/bitmap_view.h"
#include "filter/varying_pass.h"
#include "filter/varying_reference_pass.h"
#include "star_field.h"

namespace destreak::bench {
namespace {

filter::StepGrid turningGrid(std::int32_t w, std::int32_t h) {
  std::vector<filter::GridStep> steps;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) {
      const double angle = (-60 + 24 * c) * 3.14159265358979 / 180, length = 5 + 2.5 * r;
      steps.push_back({static_cast<std::int32_t>(std::lround(length * std::cos(angle))),
                       static_cast<std::int32_t>(std::lround(length * std::sin(angle)))});
    }
  return filter::StepGrid(w, h, 6, 4, std::move(steps));
}

void BM_VaryingPass(benchmark::State& state) {
  Bitmap field = makeStarField();
  BitmapView view(field);
  const filter::StepGrid grid = turningGrid(view.widthPx(), view.heightPx());
  for (auto _ : state) filter::varyingDarkestPass(view, grid, [](filter::Phase, int) {});
  state.SetItemsProcessed(state.iterations() * view.widthPx() * view.heightPx());
}

// A 700 x 500 crop's worth: the transcription reads every sample afresh.
void BM_VaryingTranscription(benchmark::State& state) {
  Bitmap field = makeStarField();
  BitmapView view(field);
  const std::int32_t w = 700, h = 500;
  struct Crop : filter::ForwardedReads<filter::PictureSink> {
    using ForwardedReads::ForwardedReads;
    std::int32_t widthPx() const override { return 700; }
    std::int32_t heightPx() const override { return 500; }
    void setPixel(std::int32_t, std::int32_t, filter::ColourWord) override {}
  };
  const Crop source(view);
  Crop sink(view);
  const filter::StepGrid grid = turningGrid(w, h);
  for (auto _ : state) filter::reference::varyingDarkestPass(source, sink, grid);
  state.SetItemsProcessed(state.iterations() * w * h);
}

BENCHMARK(BM_VaryingPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VaryingTranscription)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace destreak::bench

BENCHMARK_MAIN();
