// The window's two costs that grow with memory: taking and clearing the
// window block at start-up, and making the picture box's scaled copy when
// a full-size picture is loaded or applied.
#include <benchmark/benchmark.h>

#include "codecs/bitmap.h"
#include "ui/main_window.h"
#include "ui/picture_display.h"

namespace destreak {
namespace {

void BM_WindowBlock(benchmark::State& state) {
  for (auto _ : state) {
    void* block = TForm1::operator new(sizeof(TForm1));
    benchmark::DoNotOptimize(block);
    TForm1::operator delete(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWindowBlockBytes);
}
BENCHMARK(BM_WindowBlock)->Unit(benchmark::kMillisecond);

// A full-size picture of the given depth with varied pixels.
Bitmap fullSizePicture(int bits) {
  PixelFormat format;
  format.bitsPerPixel = static_cast<std::uint16_t>(bits);
  if (bits == 8) {
    for (std::uint32_t i = 0; i < 256; ++i) format.palette.push_back(i * 0x010101u);
  }
  Bitmap bitmap(7000, 5000, format);
  std::uint8_t* p = bitmap.data();
  for (std::size_t i = 0; i < bitmap.dataBytes(); ++i) p[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return bitmap;
}

void BM_ScaledCopy(benchmark::State& state) {
  const Bitmap bitmap = fullSizePicture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(scaledBitmap(bitmap, QSize(720, 480)));
}
BENCHMARK(BM_ScaledCopy)->Arg(8)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace destreak

BENCHMARK_MAIN();
