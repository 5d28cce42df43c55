// The inspection window's costs on a full-size 7000 x 5000 sky: one frame
// at 1:1, at fit and at 4:1 (a window's view of 1280 x 860 and a maximised
// one of 1920 x 1140), with and without the star markers, and making the
// pyramid when the picture changes.
#include <atomic>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "commands/bitmap_view.h"
#include "commands/trail_measure.h"
#include "star_field.h"
#include "ui/loupe_pixels.h"
#include "ui/loupe_render.h"
#include "ui/picture_pyramid.h"

namespace destreak {
namespace {

struct Sky {
  Bitmap bitmap = bench::makeStarField();
  std::unique_ptr<LoupePixels> pixels = bitmapPixels(bitmap);
  PicturePyramid pyramid = [this] {
    std::atomic<bool> cancel{false};
    return *PicturePyramid::build(*pixels, PicturePyramid::firstLevelFor(pixels->size(), bitmap.dataBytes()), cancel);
  }();
  std::vector<StarMarker> markers = starMarkers(measureTrail(BitmapSource(bitmap)));
};

Sky& sky() {
  static Sky s;
  return s;
}

// range(0): 0 fit, else the zoom; range(1): view width; range(2): markers.
void BM_Frame(benchmark::State& state) {
  Sky& s = sky();
  const QSize viewSize(static_cast<int>(state.range(1)), state.range(1) == 1280 ? 860 : 1140);
  const double zoom = state.range(0) == 0 ? fitZoom(s.pixels->size(), viewSize) : static_cast<double>(state.range(0));
  QImage frame(viewSize, QImage::Format_RGB32);
  // Centred on a star-rich middle of the field, moved a little every frame
  // as a pan would, so that nothing is drawn twice from the same place.
  int step = 0;
  for (auto _ : state) {
    ViewGeometry view{s.pixels->size(), viewSize, zoom, QPointF(3500 + (step % 64) * 3.0, 2500 + (step % 32) * 2.0)};
    ++step;
    QPainter painter(&frame);
    drawPictureView(painter, view, *s.pixels, &s.pyramid);
    if (state.range(2) != 0) drawStarMarkers(painter, view, s.markers);
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["markers"] = static_cast<double>(state.range(2) != 0 ? s.markers.size() : 0);
}
BENCHMARK(BM_Frame)
    ->ArgNames({"zoom", "width", "markers"})
    ->ArgsProduct({{1, 0, 4}, {1280, 1920}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PyramidBuild(benchmark::State& state) {
  Sky& s = sky();
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto pyramid = PicturePyramid::build(*s.pixels, 1, cancel, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(pyramid);
  }
  state.counters["MB"] = static_cast<double>(PicturePyramid::bytesFor(s.pixels->size(), 1)) / 1e6;
}
BENCHMARK(BM_PyramidBuild)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace destreak

BENCHMARK_MAIN();
