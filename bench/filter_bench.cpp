// The two passes on a full-size 7000 x 5000 24-bit star field: the engine on
// 1 to all threads, the literal transcription (on a crop, per pixel), and a
// memcpy baseline that moves the bytes an Apply must touch.
//
//   filter_bench --benchmark_filter=... --benchmark_repetitions=5
//                --benchmark_report_aggregates_only=true
// Every case reports pixels per second (items_per_second) so that the crop
// and the full picture compare directly, and wall time (the passes run on
// worker threads). The planes and the pictures are touched before any case
// is timed, as the window's are at start-up (except in BM_ApplyFreshPlanes,
// which takes new planes for each run), and every engine case runs for
// at least a second so that it is timed over several passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "filter/passes.h"
#include "filter/reference_passes.h"
#include "star_field.h"
#include "commands/bitmap_view.h"

namespace destreak::bench {
namespace {

struct Step { std::int32_t x, y; };
constexpr Step kSteps[] = {{5, 3}, {40, -17}};

Bitmap& starField() {
  static Bitmap field = makeStarField();
  return field;
}

// Apply rewrites its picture; it gets its own copy so that the pass cases
// always time the same field.
Bitmap& applyField() {
  static Bitmap field = [] {
    Bitmap copy = makeStarField();
    return copy;
  }();
  return field;
}

// Touched once on creation, so that no case pays for the planes' first-touch
// page faults (the window's planes are touched at start-up).
filter::Planes& planes() {
  static filter::Planes p = [] {
    filter::Planes fresh;
    std::memset(fresh.ref().colors, 0, filter::kPlaneCells * sizeof(std::int32_t));
    std::memset(fresh.ref().levels, 0, filter::kPlaneCells * sizeof(std::int32_t));
    return fresh;
  }();
  return p;
}

const filter::ProgressFn kNoCaptions = [](filter::Phase, int) {};

void setPixels(benchmark::State& state, std::int64_t pixels) {
  state.SetItemsProcessed(state.iterations() * pixels);
}

int threadsArg(const benchmark::State& state, int index) {
  return static_cast<int>(state.range(index));
}

void BM_SamplingPass(benchmark::State& state) {
  Bitmap& field = starField();
  BitmapView view(field);
  for (auto _ : state) {
    filter::samplingPass(view, field.widthPx(), field.heightPx(), planes().ref(), kNoCaptions,
                         {threadsArg(state, 0)});
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

void BM_DarkestPass(benchmark::State& state) {
  const Step step = kSteps[state.range(0)];
  Bitmap& field = starField();
  BitmapView view(field);
  filter::samplingPass(view, field.widthPx(), field.heightPx(), planes().ref(), kNoCaptions, {});
  for (auto _ : state) {
    filter::darkestPass(view, step.x, step.y, field.widthPx(), field.heightPx(), planes().ref(),
                        kNoCaptions, {threadsArg(state, 1)});
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

// Sampling then darkest, as Apply runs them, without the file.
void BM_Apply(benchmark::State& state) {
  const Step step = kSteps[state.range(0)];
  Bitmap& field = applyField();
  BitmapView view(field);
  const filter::EngineOptions options{threadsArg(state, 1)};
  for (auto _ : state) {
    filter::samplingPass(view, field.widthPx(), field.heightPx(), planes().ref(), kNoCaptions, options);
    filter::darkestPass(view, step.x, step.y, field.widthPx(), field.heightPx(), planes().ref(),
                        kNoCaptions, options);
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

// Apply on planes no earlier pass has touched, as destreak-cli meets them:
// every cell written costs its first-touch page fault, unless the planes
// come in huge pages.
void BM_ApplyFreshPlanes(benchmark::State& state) {
  const Step step = kSteps[state.range(0)];
  Bitmap& field = applyField();
  BitmapView view(field);
  for (auto _ : state) {
    filter::Planes fresh;
    filter::samplingPass(view, field.widthPx(), field.heightPx(), fresh.ref(), kNoCaptions, {});
    filter::darkestPass(view, step.x, step.y, field.widthPx(), field.heightPx(), fresh.ref(), kNoCaptions, {});
    state.PauseTiming();  // returning the memory is not part of Apply
    { filter::Planes gone = std::move(fresh); }
    state.ResumeTiming();
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

// The transcription on a 700 x 500 crop of the field: one pixel access and
// one division per offset at a time is too slow for the whole picture.
void BM_TranscriptionApply(benchmark::State& state) {
  const Step step = kSteps[state.range(0)];
  static Bitmap crop = makeStarField({700, 500, 5.0, 3.0, 300, 1});
  BitmapView view(crop);
  for (auto _ : state) {
    filter::reference::samplingPass(view, 700, 500, planes().ref(), kNoCaptions);
    filter::reference::darkestPass(view, step.x, step.y, 700, 500, planes().ref(), kNoCaptions);
  }
  setPixels(state, 700 * 500);
}

// The transcription once over the whole field (about a minute for both
// steps): its column-by-column pixel reads of a 7000-pixel-wide bitmap miss
// the cache at every pixel, which the crop above hides.
void BM_TranscriptionApplyFull(benchmark::State& state) {
  const Step step = kSteps[state.range(0)];
  static Bitmap copy = makeStarField();
  BitmapView view(copy);
  for (auto _ : state) {
    filter::reference::samplingPass(view, copy.widthPx(), copy.heightPx(), planes().ref(), kNoCaptions);
    filter::reference::darkestPass(view, step.x, step.y, copy.widthPx(), copy.heightPx(), planes().ref(),
                                   kNoCaptions);
  }
  setPixels(state, std::int64_t{copy.widthPx()} * copy.heightPx());
}

// What the bitmap's own bulk paths cost an Apply: every pixel read and
// written once in the 64-pixel row runs the passes use.
void BM_BitmapRowRuns(benchmark::State& state) {
  Bitmap& field = starField();
  std::int32_t run[64];
  for (auto _ : state) {
    for (std::int32_t y = 0; y < field.heightPx(); ++y) {
      for (std::int32_t x0 = 0; x0 < field.widthPx(); x0 += 64) {
        const std::int32_t n = std::min(64, field.widthPx() - x0);
        field.readRow(y, x0, n, run);
        benchmark::DoNotOptimize(run);
        field.writeRow(y, x0, n, run);
      }
    }
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

// Runs part(first, count, worker) over [0, bytes) cut into `threads`
// pieces, one thread each.
template <class Part>
void splitBytes(std::size_t bytes, int threads, Part part) {
  if (threads <= 1) {
    part(0, bytes, 0);
    return;
  }
  std::vector<std::thread> pool;
  const std::size_t piece = (bytes / threads + 63) & ~std::size_t{63};
  for (int t = 0; t < threads; ++t) {
    const std::size_t first = std::min(bytes, piece * t);
    const std::size_t count = std::min(bytes - first, piece);
    pool.emplace_back([=] { part(first, count, t); });
  }
  for (std::thread& t : pool) t.join();
}

// The bytes an Apply must move, at memcpy speed: read the picture (3 bytes a
// pixel) and write both planes (8), then read both planes and write the
// picture. Memory reads and writes are 385 MB each, as for Apply. On several
// threads it shows how far the machine's memory bandwidth scales, the bound
// for passes that move this much.
void BM_CopyBaseline(benchmark::State& state) {
  Bitmap& field = starField();
  const int threads = threadsArg(state, 0);
  const std::size_t pictureBytes = field.dataBytes();
  const std::size_t planeBytes = std::size_t{4} * field.widthPx() * field.heightPx();
  filter::PlanesRef p = planes().ref();
  auto* colors = reinterpret_cast<std::uint8_t*>(p.colors);
  auto* levels = reinterpret_cast<std::uint8_t*>(p.levels);
  // Per thread, stays in L1: reads without memory writes.
  constexpr std::size_t kSink = 32 * 1024;
  std::vector<std::uint8_t> sinks(kSink * threads);
  auto readInto = [&](const std::uint8_t* from, std::size_t count, int t) {
    for (std::size_t at = 0; at < count; at += kSink) {
      std::memcpy(sinks.data() + kSink * t, from + at, std::min(kSink, count - at));
    }
  };
  for (auto _ : state) {
    // Sampling: picture into the colour plane, the rest of both planes written.
    splitBytes(planeBytes, threads, [&](std::size_t first, std::size_t count, int) {
      const std::size_t copied = first < pictureBytes ? std::min(count, pictureBytes - first) : 0;
      std::memcpy(colors + first, field.data() + first, copied);
      std::memset(colors + first + copied, 1, count - copied);
      std::memset(levels + first, 2, count);
    });
    benchmark::ClobberMemory();
    // Darkest: the colour plane back into the picture, the level plane read.
    splitBytes(planeBytes, threads, [&](std::size_t first, std::size_t count, int t) {
      const std::size_t copied = first < pictureBytes ? std::min(count, pictureBytes - first) : 0;
      std::memcpy(field.data() + first, colors + first, copied);
      readInto(colors + first + copied, count - copied, t);
      readInto(levels + first, count, t);
    });
    benchmark::DoNotOptimize(sinks.data());
    benchmark::ClobberMemory();
  }
  setPixels(state, std::int64_t{field.widthPx()} * field.heightPx());
}

// On a shared machine the other processes only ever add time: with
// --benchmark_repetitions the fastest repetition is the steadiest figure.
void withMinimum(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void threadCounts(benchmark::internal::Benchmark* b, bool withStep) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts{1, 2, 4, 8};
  if (all != 8 && all > 1) counts.push_back(all);
  for (int step = 0; step < (withStep ? 2 : 1); ++step) {
    for (int t : counts) {
      if (withStep) {
        b->Args({step, t});
      } else {
        b->Arg(t);
      }
    }
  }
  b->ArgNames(withStep ? std::vector<std::string>{"step", "threads"} : std::vector<std::string>{"threads"});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  withMinimum(b);
}

BENCHMARK(BM_SamplingPass)->Apply([](auto* b) { threadCounts(b, false); });
BENCHMARK(BM_DarkestPass)->Apply([](auto* b) { threadCounts(b, true); });
BENCHMARK(BM_Apply)->Apply([](auto* b) { threadCounts(b, true); });
BENCHMARK(BM_ApplyFreshPlanes)->Arg(0)->Arg(1)->ArgName("step")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Apply(withMinimum);
BENCHMARK(BM_TranscriptionApply)->Arg(0)->Arg(1)->ArgName("step")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptionApplyFull)->Arg(0)->Arg(1)->ArgName("step")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBaseline)->Apply([](auto* b) { threadCounts(b, false); });
BENCHMARK(BM_BitmapRowRuns)->Unit(benchmark::kMillisecond)->Apply(withMinimum);

}  // namespace
}  // namespace destreak::bench

BENCHMARK_MAIN();
