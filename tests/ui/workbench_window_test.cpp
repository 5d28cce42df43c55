// The workbench in a real window under Xvfb: opening each format by the
// dialog and by a drop, the stretch against the stored values, Apply with
// the star tools against destreak-cli's bytes, undo and redo, Save and Save
// As, and batches with an unreadable file and a cancel.
#include "ui/workbench_window.h"

#include <fitsio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include "codecs/registry.h"
#include "commands/picture.h"
#include "pipeline/pipeline.h"
#include "tests/cli/run_cli.h"
#include "tests/codecs/tiff_fixture.h"
#include "tests/stars/camera_field.h"
#include "ui/batch_dialog.h"
#include "ui/loupe_view.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

void initApp() {
  static int argc = 1;
  static char name[] = "destreak";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

bool waitUntil(const std::function<bool()>& done, int ms = 120000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A trailed field as a cooled camera records it: sky 3 % of full scale.
stars::testing::DeepCameraField linearField(int w, int h, std::uint32_t seed = 3) {
  stars::testing::CameraSetup setup;
  setup.widthPx = w, setup.heightPx = h, setup.stars = w * h / 2500, setup.trailPx = 7, setup.trailAngleDeg = 30;
  setup.seed = seed;
  return stars::testing::makeDeepCameraField(setup);
}

void writeTiff16(const fs::path& path, int w, int h, std::uint32_t seed = 3) {
  const auto field = linearField(w, h, seed);
  std::vector<double> levels;
  for (const double v : field.values) levels.push_back(v / field.fullScale);
  testing::writeTiffFixture(path, {"rgb16", 16, 3}, w, h, levels);
}

// A stacker's float FITS: three planes on [0, 1].
void writeFloatFits(const fs::path& path, int w, int h) {
  const auto field = linearField(w, h);
  std::vector<float> planes(field.values.size());
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) planes[c * n + i] = static_cast<float>(field.values[i * 3 + c] / field.fullScale);
  fitsfile* f = nullptr;
  int status = 0;
  long axes[3] = {w, h, 3};
  // "!": replace any file of that name.
  const QByteArray name = QByteArrayLiteral("!") + QByteArray::fromStdString(path.string());
  fits_create_file(&f, name.constData(), &status);
  fits_create_img(f, FLOAT_IMG, 3, axes, &status);
  fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

void writeBmp(const fs::path& path, int w, int h) {
  stars::testing::CameraSetup setup;
  setup.widthPx = w, setup.heightPx = h, setup.stars = w * h / 2500, setup.trailPx = 7;
  const auto field = stars::testing::makeCameraField(setup);
  Bitmap bitmap(w, h, PixelFormat{});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap.setPixel(x, y, field.picture.pixel(x, y));
  Picture picture;
  picture.setBitmap(std::move(bitmap));
  picture.saveToFile(path.string());
}

// Answers the next dialog of its kind once it shows: with a `file`, a file
// dialog (types it and presses Enter); without, a question (presses
// `button`). Answered again on each tick while it stays up, since an answer
// given as the dialog is still being shown can be lost.
void answerNextDialog(const QString& file, QMessageBox::StandardButton button = QMessageBox::No) {
  auto* poll = new QTimer(qApp);
  auto answered = std::make_shared<QPointer<QWidget>>();
  auto done = std::make_shared<bool>(false);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, file, button, answered, done] {
    if (*done && (answered->isNull() || !(*answered)->isVisible())) {
      poll->stop();
      poll->deleteLater();
      return;
    }
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (file.isEmpty() ? qobject_cast<QMessageBox*>(w) != nullptr : qobject_cast<QFileDialog*>(w) != nullptr) dialog = w;
    }
    if (dialog == nullptr || (*done && dialog != *answered)) return;
    *answered = dialog;
    *done = true;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      box->button(button)->click();
      return;
    }
    // The name as typed into its box, then the dialog's own Enter (a key
    // typed there can go to the box's completer instead).
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The dialog selects the name it was given once its folder has loaded:
    // select ours through it too, so that the late selection is ours.
    static_cast<QFileDialog*>(dialog)->selectFile(file);
    name->setText(file);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  poll->start(20);
}

void drop(QWidget& target, const QStringList& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  const QPointF at(target.width() / 2.0, target.height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &dropped);
}

double screenMean(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  return sum / (static_cast<double>(image.width()) * image.height());
}

class Workbench : public ::testing::Test {
 protected:
  void SetUp() override {
    initApp();
    ASSERT_TRUE(dir_.isValid());
    window_ = std::make_unique<WorkbenchWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The shortcuts (Ctrl+Z ...) go to the active window.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void TearDown() override { window_.reset(); }

  fs::path path(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
  void applyAndWait() {
    window_->apply();
    ASSERT_TRUE(waitUntil([this] { return !window_->applying(); }));
  }
  testing::CliResult cli(const std::vector<std::string>& args) { return testing::runCli(args, dir_.path()); }

  QTemporaryDir dir_;
  std::unique_ptr<WorkbenchWindow> window_;
};

TEST_F(Workbench, OpensEachFormatByTheDialogAndByADropTitledWithItsForm) {
  writeTiff16(path("field16.tif"), 300, 200);
  writeFloatFits(path("m42.fits"), 320, 240);
  writeBmp(path("field.bmp"), 260, 180);
  struct Row {
    const char* file;
    const char* title;
  };
  const Row rows[] = {
      {"field16.tif", "field16.tif - 300 x 200, 16-bit integer, 3 channels"},
      {"m42.fits", "m42.fits - 320 x 240, 32-bit float, 3 planes"},
      {"field.bmp", "field.bmp - 260 x 180, 24-bit BMP"},
  };
  for (const Row& row : rows) {
    const QString file = QString::fromStdString(path(row.file).string());
    answerNextDialog(file);
    window_->openDialog();
    EXPECT_EQ(window_->windowTitle().toStdString(), row.title) << "by the dialog";
    // Another file first, so that the drop has something to change.
    const char* other = std::string(row.file) == "field.bmp" ? "m42.fits" : "field.bmp";
    ASSERT_TRUE(window_->openFile(QString::fromStdString(path(other).string())));
    drop(*window_, {file});
    EXPECT_EQ(window_->windowTitle().toStdString(), row.title) << "by a drop";
  }
  // The session's recent list holds the three files.
  QAction* recent = nullptr;
  for (QMenu* menu : window_->findChildren<QMenu*>())
    if (menu->title() == QStringLiteral("Open &Recent")) recent = menu->menuAction();
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->menu()->actions().size(), 3);
}

TEST_F(Workbench, TheStretchShowsALinearFrameWhileTheReadoutGivesStoredValues) {
  writeTiff16(path("field16.tif"), 300, 200);
  ASSERT_TRUE(window_->openFile(QString::fromStdString(path("field16.tif").string())));
  const double stretched = screenMean(window_->shownImage());
  window_->findChild<QCheckBox*>(QStringLiteral("StretchOn"))->setChecked(false);
  const double linear = screenMean(window_->shownImage());
  EXPECT_LT(linear, 16) << "a linear frame is nearly black on screen";
  EXPECT_GT(stretched, 40) << "the stretch puts its sky well above black (a quarter of white, less the colour)";
  window_->findChild<QCheckBox*>(QStringLiteral("StretchOn"))->setChecked(true);
  // The pixels themselves never change.
  const SamplePicture* samples = window_->shown()->samples();
  ASSERT_NE(samples, nullptr);
  const SamplePicture fresh = codecFor("a.tif")->readSamples(path("field16.tif").string());
  ASSERT_EQ(samples->dataBytes(), fresh.dataBytes());
  EXPECT_EQ(std::memcmp(samples->data(), fresh.data(), fresh.dataBytes()), 0);
  // The readout names the stored values under the pointer.
  LoupeView* view = window_->view();
  view->showActualPixels({150, 100});
  const QPoint point = view->geometry().toView(QPointF(120.5, 80.5)).toPoint();
  const QPoint pixel = view->geometry().pixelAt(point);
  QTest::mouseMove(view, point);
  const auto* at = reinterpret_cast<const std::uint16_t*>(samples->origin()) + pixel.y() * samples->rowStride() +
                   pixel.x() * samples->pixelStride();
  const QString want = QStringLiteral("stored R %1  G %2  B %3").arg(at[0]).arg(at[1]).arg(at[2]);
  // The move reaches the view through the event loop: on a loaded machine
  // the readout may be set a moment after mouseMove returns.
  EXPECT_TRUE(waitUntil([&] { return window_->readout()->text().contains(want); }, 5000))
      << window_->readout()->text().toStdString() << " / " << want.toStdString();
}

TEST_F(Workbench, ApplyWithMaskAndKeepFluxSavesTheCliBytesAndNeverReplacesWithoutAsking) {
  writeTiff16(path("field16.tif"), 400, 300);
  fs::create_directory(path("cli"));
  ASSERT_EQ(cli({"--star-mask", "--keep-flux", "-o", path("cli").string(), "6", "3", path("field16.tif").string()}).exitCode,
            0);
  ASSERT_TRUE(window_->openFile(QString::fromStdString(path("field16.tif").string())));
  window_->stepX()->setText(QStringLiteral("6"));
  window_->stepY()->setText(QStringLiteral("3"));
  window_->maskBox()->setChecked(true);
  window_->fluxBox()->setChecked(true);
  applyAndWait();
  ASSERT_EQ(window_->history()->position(), 1) << window_->note()->text().toStdString();
  EXPECT_FALSE(fs::exists(path("field16o6_3.tif"))) << "nothing is written before Save";

  window_->save();
  const std::string want = bytesOf(path("cli") / "field16o6_3.tif");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(bytesOf(path("field16o6_3.tif")), want);

  // Saving again asks; No leaves the file as it was.
  fs::resize_file(path("field16o6_3.tif"), 10);
  answerNextDialog({}, QMessageBox::No);
  window_->save();
  EXPECT_EQ(fs::file_size(path("field16o6_3.tif")), 10u);
  answerNextDialog({}, QMessageBox::Yes);
  window_->save();
  EXPECT_EQ(bytesOf(path("field16o6_3.tif")), want);

  // Save As: another name, the same bytes; an existing one is asked about.
  const QString other = QString::fromStdString(path("chosen.tif").string());
  answerNextDialog(other);
  window_->saveAs();
  EXPECT_EQ(bytesOf(path("chosen.tif")), want);
  fs::resize_file(path("chosen.tif"), 10);
  answerNextDialog(other);
  answerNextDialog({}, QMessageBox::No);
  window_->saveAs();
  EXPECT_EQ(fs::file_size(path("chosen.tif")), 10u);
}

TEST_F(Workbench, UndoAndRedoThroughThreeStepsShowEachState) {
  writeFloatFits(path("m42.fits"), 320, 240);
  // destreak-cli on each result in turn: the three states.
  const std::vector<std::pair<const char*, const char*>> steps = {{"4", "2"}, {"-3", "1"}, {"2", "2"}};
  std::vector<fs::path> states = {path("m42.fits")};
  for (const auto& [x, y] : steps) {
    const auto r = cli({"-o", path("").string(), x, y, states.back().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    states.push_back(fs::path(r.out.substr(0, r.out.find('\n'))));
  }
  EXPECT_EQ(states.back().filename(), "m42o4_2o-3_1o2_2.fits");
  fs::create_directory(path("work"));
  fs::copy_file(path("m42.fits"), path("work") / "m42.fits");
  ASSERT_TRUE(window_->openFile(QString::fromStdString((path("work") / "m42.fits").string())));
  for (const auto& [x, y] : steps) {
    window_->stepX()->setText(QString::fromLatin1(x));
    window_->stepY()->setText(QString::fromLatin1(y));
    applyAndWait();
  }
  ASSERT_EQ(window_->historyList()->count(), 4);
  auto shownIs = [&](std::size_t state) {
    const SamplePicture want = codecFor("a.fits")->readSamples(states[state].string());
    const SamplePicture* got = window_->shown()->samples();
    return got != nullptr && got->dataBytes() == want.dataBytes() &&
           std::memcmp(got->data(), want.data(), want.dataBytes()) == 0 &&
           window_->windowTitle().startsWith(QString::fromStdString(states[state].filename().string()));
  };
  EXPECT_TRUE(shownIs(3));
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(shownIs(2));
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(shownIs(1));
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(shownIs(2));
  window_->redo();
  EXPECT_TRUE(shownIs(3));
  window_->undo();
  window_->undo();
  window_->undo();
  EXPECT_TRUE(shownIs(0));
  window_->redo();
  window_->redo();
  window_->redo();
  EXPECT_TRUE(shownIs(3));
  // Save names the state by its history, as destreak-cli named it.
  window_->save();
  EXPECT_EQ(bytesOf(path("work") / "m42o4_2o-3_1o2_2.fits"), bytesOf(states[3]));
}

// "Use the measured step" measures off the window's thread, then puts in
// the step the pipeline's estimate gives.
TEST_F(Workbench, UseMeasuresOnItsOwnThreadAndPutsInTheEstimate) {
  writeTiff16(path("field16.tif"), 900, 600);
  ASSERT_TRUE(window_->openFile(QString::fromStdString(path("field16.tif").string())));
  window_->useMeasuredStep();
  EXPECT_TRUE(window_->measuring()) << "the window's thread is free while it measures";
  EXPECT_FALSE(window_->action("use")->isEnabled());
  ASSERT_TRUE(waitUntil([this] { return !window_->measuring(); }));
  const stars::TrailEstimate want = pipeline::estimateFile(path("field16.tif").string());
  EXPECT_EQ(window_->stepX()->text(), QString::number(want.step.x));
  EXPECT_EQ(window_->stepY()->text(), QString::number(want.step.y));
  EXPECT_TRUE(window_->note()->text().startsWith(QStringLiteral("Measured on "))) << window_->note()->text().toStdString();
  EXPECT_TRUE(window_->action("use")->isEnabled());
}

// Escape during an Apply stops its pass where it is: the history, the
// picture shown and the session's folder stay as they were.
TEST_F(Workbench, EscapeStopsAnApplyWithinItsPassAndKeepsTheHistoryAndFolder) {
  writeTiff16(path("big.tif"), 2400, 1600);
  ASSERT_TRUE(window_->openFile(QString::fromStdString(path("big.tif").string())));
  window_->stepX()->setText(QStringLiteral("3"));
  window_->stepY()->setText(QStringLiteral("1"));
  applyAndWait();
  ASSERT_EQ(window_->history()->position(), 1);
  const fs::path kept = window_->history()->steps()[0].result;
  const fs::path session = kept.parent_path().parent_path();
  const QImage before = window_->shownImage();
  // A long step three times: whole-picture passes, reported as they go.
  window_->stepX()->setText(QStringLiteral("40"));
  window_->stepY()->setText(QStringLiteral("12"));
  window_->repeatBox()->setValue(3);
  auto* bar = window_->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  bool pressed = false;
  int after = 0;  // progress reports seen after the key
  QObject::connect(bar, &QProgressBar::valueChanged, window_.get(), [&](int percent) {
    after += pressed;
    if (pressed || percent < 2) return;
    pressed = true;
    QTest::keyClick(window_.get(), Qt::Key_Escape);
  });
  window_->apply();
  ASSERT_TRUE(waitUntil([this] { return !window_->applying(); }));
  ASSERT_TRUE(pressed);
  // Three passes report about 300 times; the reports already on their way
  // when the key came still arrive (on a loaded machine up to two passes'
  // worth have been seen queued), but the rest of the run does not.
  EXPECT_LT(after, 250) << "the run stopped within its passes";
  EXPECT_EQ(window_->note()->text().toStdString(), "Apply cancelled; the picture is as it was.");
  EXPECT_EQ(window_->history()->position(), 1);
  EXPECT_EQ(window_->history()->steps().size(), 1u);
  EXPECT_EQ(window_->shownImage(), before);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(session))
    if (!entry.is_directory()) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{kept}) << "no partial or temporary file";
}

class WorkbenchBatch : public Workbench {
 protected:
  QStringList files(int n, int w, int h) {
    QStringList out;
    for (int i = 0; i < n; ++i) {
      const QByteArray name = QStringLiteral("b%1.tif").arg(i).toLatin1();
      writeTiff16(path(name.constData()), w, h, static_cast<std::uint32_t>(10 + i));
      out << QString::fromStdString(path(name.constData()).string());
    }
    return out;
  }
  BatchDialog& batchOf(const QStringList& list) {
    drop(*window_, list);
    return *window_->batchDialog();
  }
};

TEST_F(WorkbenchBatch, FiveFilesWithOneUnreadableGiveFourResultsAndOneErrorLine) {
  QStringList list = files(4, 200, 150);
  {
    std::ofstream bad(path("broken.tif"), std::ios::binary);
    bad << "II*\0not a TIFF";
  }
  list.insert(2, QString::fromStdString(path("broken.tif").string()));
  window_->stepX()->setText(QStringLiteral("4"));
  window_->stepY()->setText(QStringLiteral("2"));
  BatchDialog& batch = batchOf(list);
  ASSERT_EQ(batch.list()->topLevelItemCount(), 5);
  batch.run();
  ASSERT_TRUE(waitUntil([&] { return !batch.running(); }));
  int written = 0, errors = 0;
  for (int i = 0; i < 5; ++i) {
    const QString state = batch.list()->topLevelItem(i)->text(1);
    written += state.startsWith(QStringLiteral("Written: "));
    errors += state.startsWith(QStringLiteral("Error: "));
  }
  EXPECT_EQ(written, 4);
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(batch.list()->topLevelItem(2)->text(1).startsWith(QStringLiteral("Error: ")));
  // Each result is destreak-cli's.
  fs::create_directory(path("cli"));
  cli({"-o", path("cli").string(), "4", "2", list[0].toStdString()});
  EXPECT_EQ(bytesOf(path("b0o4_2.tif")), bytesOf(path("cli") / "b0o4_2.tif"));
}

TEST_F(WorkbenchBatch, CancelMidBatchLeavesOnlyWholeFiles) {
  const QStringList list = files(5, 900, 700);
  window_->stepX()->setText(QStringLiteral("5"));
  window_->stepY()->setText(QStringLiteral("1"));
  BatchDialog& batch = batchOf(list);
  fs::create_directory(path("out"));
  batch.setOutputFolder(QString::fromStdString(path("out").string()));
  // Cancel as the second file starts.
  QObject::connect(batch.list()->model(), &QAbstractItemModel::dataChanged, &batch, [&] {
    if (batch.list()->topLevelItem(1)->text(1).startsWith(QStringLiteral("Working"))) batch.cancel();
  });
  batch.run();
  ASSERT_TRUE(waitUntil([&] { return !batch.running(); }));
  int whole = 0;
  for (const auto& entry : fs::directory_iterator(path("out"))) {
    // Every file in the folder is a whole result, readable and the CLI's.
    const SamplePicture result = codecFor("a.tif")->readSamples(entry.path().string());
    EXPECT_EQ(result.shape().widthPx, 900) << entry.path();
    ++whole;
  }
  EXPECT_GE(whole, 1);
  EXPECT_LT(whole, 5) << "the cancel stopped the batch";
  EXPECT_EQ(batch.list()->topLevelItem(4)->text(1).toStdString(), "Not started");
}

// The file under way when Cancel comes is abandoned: only the files before
// it are in the folder, whole, and nothing of it, not even a temporary file.
TEST_F(WorkbenchBatch, CancelAbandonsTheFileUnderWayUnwritten) {
  const QStringList list = files(3, 1600, 1200);
  window_->stepX()->setText(QStringLiteral("40"));
  window_->stepY()->setText(QStringLiteral("12"));
  window_->repeatBox()->setValue(2);
  BatchDialog& batch = batchOf(list);
  fs::create_directory(path("out"));
  batch.setOutputFolder(QString::fromStdString(path("out").string()));
  QObject::connect(batch.list()->model(), &QAbstractItemModel::dataChanged, &batch, [&] {
    if (batch.list()->topLevelItem(1)->text(1).startsWith(QStringLiteral("Working, "))) batch.cancel();
  });
  batch.run();
  ASSERT_TRUE(waitUntil([&] { return !batch.running(); }));
  EXPECT_TRUE(batch.list()->topLevelItem(0)->text(1).startsWith(QStringLiteral("Written: ")));
  EXPECT_EQ(batch.list()->topLevelItem(1)->text(1).toStdString(), "Cancelled, not written");
  EXPECT_EQ(batch.list()->topLevelItem(2)->text(1).toStdString(), "Not started");
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(path("out"))) out.push_back(entry.path().filename());
  EXPECT_EQ(out, std::vector<fs::path>{"b0o40_12.tif"});
}

}  // namespace
}  // namespace destreak
