// The deep darkest-pixel pass's own time on a W x H picture of 16-bit RGB
// noise (interleaved, top row first), the yardstick for destreak.apply in
// bench/python_bench.py:
//   deep_pass_timer WIDTH HEIGHT X Y RUNS THREADS
// prints the median of RUNS runs in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "filter/deep_passes.h"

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
  const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  std::vector<std::uint16_t> source(samples), result(samples);
  std::uint32_t state = 1;
  for (std::uint16_t& v : source) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint16_t>(state >> 16);
  }
  destreak::filter::SampleLayout layout;
  layout.type = destreak::filter::SampleType::UInt16;
  layout.widthPx = w;
  layout.heightPx = h;
  layout.channels = 3;
  layout.levelChannels = 3;
  layout.pixelStride = 3;
  layout.rowStride = static_cast<std::ptrdiff_t>(w) * 3;
  layout.planeStride = 1;
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    destreak::filter::deepDarkestPass({layout, source.data()}, {layout, result.data()}, x, y, {}, options);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f\n", ms[ms.size() / 2]);
  return 0;
}
