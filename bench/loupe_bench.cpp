// The inspection window's costs on a full-size 7000 x 5000 sky: one frame
// at 1:1, at fit and at 4:1 (a window's view of 1280 x 860 and a maximised
// one of 1920 x 1140), with and without the star markers, and making the
// pyramid when the picture changes. The workbench's stretched frames: a
// linear 32-bit float frame of the same size, three planes, drawn through
// the display stretch at the same zooms, and the stretch's own cost when
// its points move.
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
#include "ui/screen_stretch.h"
#include "ui/workbench_picture.h"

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

// Frames of a view of `pixels` at range(0)'s zoom (0: fit) and range(1)'s
// width, centred on a star-rich middle of the field and moved a little
// every frame as a pan would, so that nothing is drawn twice from the same
// place; with `markers`, drawn over it.
void drawFrames(benchmark::State& state, const LoupePixels& pixels, const PicturePyramid& pyramid,
                const std::vector<StarMarker>* markers) {
  const QSize viewSize(static_cast<int>(state.range(1)), state.range(1) == 1280 ? 860 : 1140);
  const double zoom = state.range(0) == 0 ? fitZoom(pixels.size(), viewSize) : static_cast<double>(state.range(0));
  QImage frame(viewSize, QImage::Format_RGB32);
  int step = 0;
  for (auto _ : state) {
    ViewGeometry view{pixels.size(), viewSize, zoom, QPointF(3500 + (step % 64) * 3.0, 2500 + (step % 32) * 2.0)};
    ++step;
    QPainter painter(&frame);
    drawPictureView(painter, view, pixels, &pyramid);
    if (markers != nullptr) drawStarMarkers(painter, view, *markers);
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
}

// range(0): 0 fit, else the zoom; range(1): view width; range(2): markers.
void BM_Frame(benchmark::State& state) {
  Sky& s = sky();
  drawFrames(state, *s.pixels, s.pyramid, state.range(2) != 0 ? &s.markers : nullptr);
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

// A stacker's linear frame: the field's levels as floats on [0, 1] with the
// sky at 3 % of white, in three planes as FITS keeps them.
struct LinearSky {
  std::unique_ptr<WorkbenchPicture> picture = [] {
    const Bitmap& bitmap = sky().bitmap;
    SampleShape shape;
    shape.kind = SampleType::Float32;
    shape.widthPx = bitmap.widthPx(), shape.heightPx = bitmap.heightPx();
    shape.channels = shape.colourChannels = 3;
    shape.planar = true;
    SamplePicture samples(shape);
    std::vector<std::int32_t> words(static_cast<std::size_t>(shape.widthPx));
    for (int y = 0; y < shape.heightPx; ++y) {
      bitmap.readRow(y, 0, shape.widthPx, words.data());
      for (int c = 0; c < 3; ++c) {
        auto* row = reinterpret_cast<float*>(samples.storedRow(c, y));
        for (int x = 0; x < shape.widthPx; ++x) {
          const auto level = (static_cast<std::uint32_t>(words[static_cast<std::size_t>(x)]) >> (8 * c)) & 0xFF;
          row[x] = 0.03f * static_cast<float>(level) / 40.0f;
        }
      }
    }
    return WorkbenchPicture::adopt(std::move(samples), "bench.fits");
  }();
  ScreenStretch stretch = autoStretch(channelStatistics(*picture), true);
  QImage screen = renderStretched(*picture, stretch);
  std::unique_ptr<LoupePixels> pixels = imagePixels(screen);
  PicturePyramid pyramid = [this] {
    std::atomic<bool> cancel{false};
    return *PicturePyramid::build(*pixels, PicturePyramid::firstLevelFor(pixels->size(), static_cast<std::size_t>(screen.sizeInBytes())), cancel);
  }();
};

LinearSky& linearSky() {
  static LinearSky s;
  return s;
}

// range(0): 0 fit, else the zoom; range(1): view width.
void BM_StretchedFrame(benchmark::State& state) {
  LinearSky& s = linearSky();
  drawFrames(state, *s.pixels, s.pyramid, nullptr);
}
BENCHMARK(BM_StretchedFrame)
    ->ArgNames({"zoom", "width"})
    ->ArgsProduct({{1, 0, 4}, {1280, 1920}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A handle moved: the statistics stay, the screen picture is made again.
void BM_StretchRender(benchmark::State& state) {
  LinearSky& s = linearSky();
  for (auto _ : state) {
    QImage screen = renderStretched(*s.picture, s.stretch);
    benchmark::DoNotOptimize(screen.constBits());
  }
}
BENCHMARK(BM_StretchRender)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace destreak

BENCHMARK_MAIN();
