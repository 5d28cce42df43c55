// The open dialog's preview of a full-size 7000 x 5000, 24-bit picture: the
// read and reduction on the worker thread, and what a change of selection
// costs the GUI thread (it only hands the path over).
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "ui/preview_pane.h"

namespace {

// A 7000 x 5000, 24-bit bottom-up BMP of grey bands, written once.
const QString& bigPicture() {
  static const QString path = [] {
    const QString file = QDir::temp().filePath(QStringLiteral("destreak_preview_bench.bmp"));
    const int w = 7000, h = 5000, stride = (w * 3 + 3) / 4 * 4;
    QByteArray header(54, '\0');
    auto put32 = [&](int at, quint32 v) {
      for (int i = 0; i < 4; ++i) header[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    header[0] = 'B', header[1] = 'M';
    put32(2, 54 + quint32(stride) * h);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    header[26] = 1, header[28] = 24;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) std::abort();
    out.write(header);
    QByteArray row(stride, '\0');
    for (int y = 0; y < h; ++y) {
      row.fill(char(y & 0xFF), w * 3);
      row.append(QByteArray(stride - w * 3, '\0'));
      out.write(row);
    }
    return file;
  }();
  return path;
}

void BM_ReadPreviewImage(benchmark::State& state) {
  const QString& file = bigPicture();
  for (auto _ : state) {
    destreak::PreviewImage image = destreak::readPreviewImage(file, 512);
    if (!image.readable) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(image.sample.constBits());
  }
}
BENCHMARK(BM_ReadPreviewImage)->Unit(benchmark::kMillisecond);

// The GUI thread's share of one change of selection, and the time until the
// preview is on show.
void BM_SelectionChangeOnGuiThread(benchmark::State& state) {
  const QString& file = bigPicture();
  destreak::PreviewPane pane;
  QSignalSpy shown(&pane, &destreak::PreviewPane::previewShown);
  for (auto _ : state) {
    pane.showFile(file);
    state.PauseTiming();
    if (!shown.wait(30000)) state.SkipWithError("no preview");
    pane.clear();
    state.ResumeTiming();
  }
}
// A fixed count: each iteration waits for a full read outside the timing.
BENCHMARK(BM_SelectionChangeOnGuiThread)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  QFile::remove(bigPicture());
  return 0;
}
