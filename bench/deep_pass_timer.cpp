// The deep darkest-pixel pass's own time on a W x H picture of 16-bit RGB
// noise (interleaved, top row first), the yardstick for destreak.apply in
// bench/python_bench.py:
//   deep_pass_timer WIDTH HEIGHT X Y RUNS THREADS
// prints two medians of RUNS runs in milliseconds: into one result picture
// made once (the pass alone), and into a fresh one each run, as
// destreak-cli's Apply takes one per file (the pass and the result's first
// touch of its pages, which destreak.apply pays too).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/sample_file.h"
#include "filter/deep_passes.h"

namespace {

double medianMs(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT X Y RUNS THREADS\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
  const int runs = std::max(1, std::atoi(argv[5]));
  destreak::filter::EngineOptions options;
  options.threads = std::atoi(argv[6]);
  destreak::SampleShape shape;
  shape.kind = destreak::SampleType::UInt16;
  shape.widthPx = w;
  shape.heightPx = h;
  shape.channels = 3;
  shape.colourChannels = 3;
  destreak::SamplePicture source(shape);
  auto* samples = reinterpret_cast<std::uint16_t*>(source.data());
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < source.dataBytes() / 2; ++i) {
    state = state * 1664525u + 1013904223u;
    samples[i] = static_cast<std::uint16_t>(state >> 16);
  }
  const destreak::ConstSamples view = source.samples();
  auto time = [&](auto&& run) {
    std::vector<double> ms;
    for (int k = 0; k < runs; ++k) {
      const auto start = std::chrono::steady_clock::now();
      run();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return medianMs(ms);
  };
  destreak::SamplePicture reused = source.sameForm();
  const double once = time([&] { destreak::filter::deepDarkestPass(view, reused.samples(), x, y, {}, options); });
  const double fresh = time([&] {
    destreak::SamplePicture result = source.sameForm();
    destreak::filter::deepDarkestPass(view, result.samples(), x, y, {}, options);
  });
  std::printf("%.1f %.1f\n", once, fresh);
  return 0;
}
