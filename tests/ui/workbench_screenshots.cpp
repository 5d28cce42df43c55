// The README's pictures of the workbench, grabbed from the real window
// under Xvfb: `tools/with-xvfb build/tests/ui/workbench_screenshots docs`.
// A linear float FITS stretched, before/after with the star mask, the
// history list, a batch. Not a test: it writes into the folder it is given.
#include <fitsio.h>

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "tests/stars/camera_field.h"
#include "ui/batch_dialog.h"
#include "ui/loupe_view.h"
#include "ui/workbench_window.h"

namespace {

using namespace destreak;

void writeFloatFits(const std::string& path, int w, int h, std::uint32_t seed) {
  stars::testing::CameraSetup setup;
  // The star count follows the area, so density stays the same across sizes: 1200 x 800 gets 320
  // stars and 600 x 400 gets 80.
  setup.widthPx = w, setup.heightPx = h, setup.stars = w * h / 3000, setup.trailPx = 9, setup.trailAngleDeg = 25;
  setup.seed = seed;
  const auto field = stars::testing::makeDeepCameraField(setup);
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<float> planes(n * 3);
  // The field stores its three channels interleaved, but the FITS cube has colour as its last
  // axis, so each channel must become a whole plane. At 1200 x 800, n is 960000, and channel 1 of
  // pixel 0 moves from index 1 to index 960000.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) planes[c * n + i] = static_cast<float>(field.values[i * 3 + c] / field.fullScale);
  fitsfile* f = nullptr;
  int status = 0;
  long axes[3] = {w, h, 3};
  // The leading "!" tells cfitsio to overwrite a file that already has this name.
  const QByteArray name = QByteArrayLiteral("!") + QByteArray::fromStdString(path);
  fits_create_file(&f, name.constData(), &status);
  fits_create_img(f, FLOAT_IMG, 3, axes, &status);
  // Elements are numbered from 1 in cfitsio, and the count covers all three planes.
  fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
  fits_close_file(f, &status);
}

// Waiting through qWait() keeps the event loop running between checks, so queued signals and
// repaints are still handled. After 120000 ms it returns even if the work isn't done.
void waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 120000) QTest::qWait(20);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Declared before the window, so it is destroyed after it, and the FITS files exist for as long
  // as the window does.
  QTemporaryDir dir;
  const std::string m42 = dir.filePath(QStringLiteral("m42.fits")).toStdString();
  writeFloatFits(m42, 1200, 800, 5);
  WorkbenchWindow window;
  window.resize(1280, 680);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.openFile(QString::fromStdString(m42));
  QTest::qWait(200);
  window.grab().save(out + QStringLiteral("/workbench-stretched.png"));

  window.maskBox()->setChecked(true);
  window.fluxBox()->setChecked(true);
  window.stepX()->setText(QStringLiteral("8"));
  window.stepY()->setText(QStringLiteral("4"));
  window.apply();
  waitFor([&] { return !window.applying(); });
  // The point {600, 400} is the centre of the 1200 x 800 picture, and zooming about the view's
  // middle keeps it there.
  window.view()->showActualPixels({600, 400});
  window.view()->zoomTo(2, window.view()->middle());
  QTest::qWait(100);
  window.grab().save(out + QStringLiteral("/workbench-after-mask.png"));
  QTest::keyClick(window.view(), Qt::Key_B);
  QTest::qWait(100);
  window.grab().save(out + QStringLiteral("/workbench-before.png"));
  // A second press of the same key leaves the before picture again, ahead of the next steps.
  QTest::keyClick(window.view(), Qt::Key_B);

  // Other settings are applied and then undone, so the history picture is taken after two applies
  // and one undo.
  window.maskBox()->setChecked(false);
  window.stepX()->setText(QStringLiteral("2"));
  window.stepY()->setText(QStringLiteral("1"));
  window.apply();
  waitFor([&] { return !window.applying(); });
  window.undo();
  window.view()->fit();
  QTest::qWait(100);
  window.grab().save(out + QStringLiteral("/workbench-history.png"));

  QStringList files;
  for (int i = 0; i < 4; ++i) {
    // The number is padded to three digits, giving light_001.fits to light_004.fits. The seed
    // below changes with each file.
    const QString name = dir.filePath(QStringLiteral("light_%1.fits").arg(i + 1, 3, 10, QLatin1Char('0')));
    writeFloatFits(name.toStdString(), 600, 400, static_cast<std::uint32_t>(20 + i));
    files << name;
  }
  files << dir.filePath(QStringLiteral("light_005.fits"));  // missing: its error line
  window.openBatch();
  // The dialog is fetched only after openBatch(), since the pointer is dereferenced at once.
  BatchDialog& batch = *window.batchDialog();
  batch.addFiles(files);
  batch.run();
  waitFor([&] { return !batch.running(); });
  QTest::qWait(100);
  batch.grab().save(out + QStringLiteral("/workbench-batch.png"));
  return 0;
}
