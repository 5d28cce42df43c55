// The window's Apply on the offscreen platform: what each failure leaves
// (caption, picture, planes, files, the error box), what a success shows,
// and the busy state while the passes run.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImageWriter>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "filter/planes.h"
#include "platform/application.h"
#include "codecs/bitmap.h"
#include "platform/message_box.h"
#include "commands/picture.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

#include "tests/platform/thread_limit.h"
#include "tests/platform/address_space.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kSentinel = 0x5EED;
const QString kBefore = QStringLiteral("caption before Apply");

// A 24-bit picture with a bright streak on a graded ground, so that every
// direction used here changes it.
Bitmap streakBitmap(std::int32_t w, std::int32_t h) {
  Bitmap bitmap(w, h, PixelFormat{});
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const bool streak = y == h / 2 && x > w / 4 && x < 3 * w / 4;
      bitmap.setPixel(x, y, streak ? 0xF0F0F0 : ((x * 7 + y * 3) % 64) * 0x010101);
    }
  }
  return bitmap;
}

std::vector<std::int32_t> pixelsOf(const Picture& picture) {
  std::vector<std::int32_t> out;
  if (picture.kind() != GraphicKind::Bitmap) return out;
  const Bitmap& b = picture.bitmap();
  for (std::int32_t y = 0; y < b.heightPx(); ++y)
    for (std::int32_t x = 0; x < b.widthPx(); ++x) out.push_back(b.pixel(x, y));
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ApplyWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "apply_window_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    signal(SIGXFSZ, SIG_IGN);
    window_ = new TForm1;
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    previousHook_ = setMessageBoxHook([this](const BoxRequest& box) { boxes_.push_back(box.text); });
    titles_ = QObject::connect(window_, &QWidget::windowTitleChanged, [this](const QString& title) {
      captions_.push_back(title);
      busyAtCaption_.push_back(window_->state().busy);
    });
    window_->setCaption(kBefore);
    captions_.clear();
    busyAtCaption_.clear();
    std::fill_n(window_->PixelColors, filter::kPlaneCells, kSentinel);
    std::fill_n(window_->PixelLevels, filter::kPlaneCells, kSentinel);
    window_->OpenPictureDialog1->FileName.clear();
    window_->Button1->setFocus(Qt::OtherFocusReason);
  }
  void TearDown() override {
    QObject::disconnect(titles_);
    setMessageBoxHook(previousHook_);
    QDir::setCurrent(previousDir_);
  }

  Picture& picture() { return window_->Ima1->picture(); }
  // Where a key typed now goes: the control with the focus, or the window.
  static QWidget* keyTarget() {
    QWidget* focus = window_->focusWidget();
    return focus != nullptr ? focus : window_;
  }
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  void setTexts(const char* x, const char* y) {
    window_->Edit1->setText(QString::fromUtf8(x));
    window_->Edit2->setText(QString::fromUtf8(y));
  }

  // Presses Apply as a click would and waits until the run has ended.
  void apply() {
    window_->Button1->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return !window_->state().busy; }, 60000));
  }
  bool planesUntouched() const {
    return window_->PixelColors[0] == kSentinel && window_->PixelLevels[0] == kSentinel;
  }
  std::vector<std::string> filesHere() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path().toStdString())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static TForm1* window_;
  QTemporaryDir dir_;
  QString previousDir_;
  MessageBoxHook previousHook_;
  QMetaObject::Connection titles_;
  std::vector<QString> boxes_;
  std::vector<QString> captions_;
  std::vector<bool> busyAtCaption_;
};

TForm1* ApplyWindowTest::window_ = nullptr;

// ---- failures: each leaves exactly what it found, shown in the error box ----

struct FailureRow {
  const char* name;
  const char* xText;
  const char* yText;
  std::function<void(Picture&)> picture;
  const char* box;              // the error box's text; "%1" stands for the result path
  const char* caption;          // null: the caption found before Apply
  bool planesRefilled;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class ApplyFailureTest : public ApplyWindowTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ApplyFailureTest, LeavesTheStateItFoundAndShowsTheError) {
  const FailureRow& row = GetParam();
  row.picture(picture());
  window_->Ima1->pictureChanged();
  const std::vector<std::int32_t> before = pixelsOf(picture());
  setTexts(row.xText, row.yText);

  apply();

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].toStdString(), row.box);
  EXPECT_EQ(window_->windowTitle(), row.caption ? QString::fromUtf8(row.caption) : kBefore);
  EXPECT_EQ(planesUntouched(), !row.planesRefilled);
  EXPECT_EQ(pixelsOf(picture()), before);
  EXPECT_TRUE(filesHere().empty());
  // The window takes input again, with the focus where it was.
  EXPECT_TRUE(window_->Button1->isEnabled() && window_->Edit1->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), window_->Button1);
}

void holdStreak(Picture& p) { p.setBitmap(streakBitmap(9, 7)); }

void holdIcon(Picture& p) {
  const QString file = QDir::current().filePath(QStringLiteral("../apply-window-test-icon.ico"));
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::yellow);
  ASSERT_TRUE(QImageWriter(file, "ico").write(image));
  p.loadFromFile(file.toStdString());
  QFile::remove(file);
  ASSERT_EQ(p.kind(), GraphicKind::Icon);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyFailureTest,
    ::testing::Values(
        // X is converted first and its failure stops before Y is read.
        FailureRow{"XTrailingSpace", "7 ", "also wrong", holdStreak,
                   "'7 ' n'est pas une valeur entière correcte.", nullptr, false},
        FailureRow{"XEmpty", "", "4", holdStreak, "'' n'est pas une valeur entière correcte.", nullptr, false},
        FailureRow{"YDoesNotConvert", "2", "  -0x7", holdStreak,
                   "'  -0x7' n'est pas une valeur entière correcte.", nullptr, false},
        FailureRow{"NotABitmap", "2", "4", holdIcon,
                   "Impossible de modifier que les images comportant un bitmap.", "Quantization 0%", false},
        FailureRow{"ZeroDirection", "0", "0", holdStreak, "Opération en virgule flottante incorrecte.",
                   "Computing 0%", true},
        FailureRow{"TooWide", "2", "4", [](Picture& p) { p.setBitmap(Bitmap(7001, 2, PixelFormat{})); },
                   "The picture is 7001 x 2 pixels; Destreak can filter pictures of at most 7000 x 5000 "
                   "pixels.",
                   nullptr, false},
        FailureRow{"TooHigh", "2", "4", [](Picture& p) { p.setBitmap(Bitmap(3, 5001, PixelFormat{})); },
                   "The picture is 3 x 5001 pixels; Destreak can filter pictures of at most 7000 x 5000 "
                   "pixels.",
                   nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A result that cannot be written: the picture stays filtered in memory and
// on screen, an earlier result file stays as it was.
TEST_F(ApplyWindowTest, AResultThatCannotBeWrittenLeavesThePictureFilteredAndTheFileAsItWas) {
  picture().setBitmap(streakBitmap(40, 30));
  window_->OpenPictureDialog1->FileName = QString::fromStdString(path("m42.bmp"));
  setTexts("2", "4");
  apply();
  ASSERT_TRUE(boxes_.empty());
  const std::string earlier = readFile(path("m42o2_4.bmp"));
  ASSERT_FALSE(earlier.empty());

  struct Case {
    const char* name;
    std::function<void()> arrange, restore;
    std::string box;
  };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const Case cases[] = {
      {"read-only", [&] { chmod(path("m42o2_4.bmp").c_str(), 0444); },
       [&] { chmod(path("m42o2_4.bmp").c_str(), 0644); },
       "Impossible de créer le fichier " + path("m42o2_4.bmp") + "."},
      {"disk full", [&] { const rlimit small{1000, saved.rlim_max}; setrlimit(RLIMIT_FSIZE, &small); },
       [&] { setrlimit(RLIMIT_FSIZE, &saved); }, "Erreur d'écriture dans le flux."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    captions_.clear();
    const std::vector<std::int32_t> before = pixelsOf(picture());
    const QImage shownBefore = window_->Ima1->scaledCopy();
    c.arrange();
    apply();
    c.restore();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].toStdString(), c.box);
    EXPECT_NE(pixelsOf(picture()), before) << "filtered once more";
    EXPECT_NE(window_->Ima1->scaledCopy(), shownBefore) << "and shown at once";
    ASSERT_FALSE(captions_.empty());
    EXPECT_TRUE(captions_.back().startsWith(QStringLiteral("Computing "))) << captions_.back().toStdString();
    EXPECT_EQ(window_->windowTitle(), captions_.back());
    EXPECT_EQ(readFile(path("m42o2_4.bmp")), earlier);
    EXPECT_EQ(filesHere(), (std::vector<std::string>{"m42o2_4.bmp"}));
  }
}

// ---- success ----

TEST_F(ApplyWindowTest, WritesTheResultBesideTheLoadedFileAndShowsIt) {
  picture().setBitmap(streakBitmap(250, 20));
  window_->Ima1->pictureChanged();
  const QImage shownBefore = window_->Ima1->scaledCopy();
  window_->OpenPictureDialog1->FileName = QString::fromStdString(path("M42.BMP"));
  setTexts("+2", "04");

  apply();

  EXPECT_TRUE(boxes_.empty());
  const std::string written = readFile(path("M42o+2_04.bmp"));
  ASSERT_FALSE(written.empty());
  // What was written is the picture now held and shown.
  Picture reread;
  reread.loadFromFile(path("M42o+2_04.bmp"));
  EXPECT_EQ(pixelsOf(reread), pixelsOf(picture()));
  EXPECT_NE(window_->Ima1->scaledCopy(), shownBefore);
  // Every caption in order, then the title text.
  ASSERT_GE(captions_.size(), 3u);
  EXPECT_EQ(captions_.front(), QStringLiteral("Quantization 0%"));
  EXPECT_EQ(captions_.back(), TForm1::titleText());
  std::vector<QString> progress(captions_.begin(), captions_.end() - 1);
  int quantization = 0;
  int lastPercent = -1;
  bool computing = false;
  for (const QString& c : progress) {
    const bool isComputing = c.startsWith(QStringLiteral("Computing "));
    ASSERT_TRUE(isComputing || c.startsWith(QStringLiteral("Quantization "))) << c.toStdString();
    if (isComputing && !computing) lastPercent = -1;
    EXPECT_FALSE(computing && !isComputing) << "Quantization after Computing";
    computing = isComputing;
    quantization += !isComputing;
    const int percent = c.section(' ', 1).chopped(1).toInt();
    EXPECT_GT(percent, lastPercent) << "each new text is a new percentage";
    lastPercent = percent;
  }
  // W = 250: 0 .. 100 while sampling; 1 .. 99 while computing (d = 2).
  EXPECT_EQ(quantization, 101);
  EXPECT_EQ(progress.back(), QStringLiteral("Computing 99%"));
  // The loop ran during Apply: each text was shown before the run ended.
  EXPECT_EQ(std::count(busyAtCaption_.begin(), busyAtCaption_.end(), false), 0);
}

TEST_F(ApplyWindowTest, EdgeCasesThatStillWriteAFile) {
  struct Case {
    const char* name;
    std::function<void(Picture&)> hold;
    const char *xText, *yText, *result;
    bool changesPicture;
  };
  const Case cases[] = {
      // Nothing loaded: relative to the current directory.
      {"startup-like", [](Picture& p) { p.setBitmap(streakBitmap(12, 9)); }, "2", "4", "o2_4.bmp", true},
      // An empty picture: nothing to read, not even with X = Y = 0.
      {"empty", [](Picture& p) { p.setBitmap(Bitmap()); }, "0", "0", "o0_0.bmp", false},
      // A window longer than any picture.
      {"lowest X", [](Picture& p) { p.setBitmap(streakBitmap(12, 9)); }, "-2147483648", "0",
       "o-2147483648_0.bmp", false},
      {"lowest Y", [](Picture& p) { p.setBitmap(streakBitmap(12, 9)); }, "3", "0x80000000",
       "o3_0x80000000.bmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    c.hold(picture());
    const std::vector<std::int32_t> before = pixelsOf(picture());
    setTexts(c.xText, c.yText);
    apply();
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].toStdString());
    EXPECT_EQ(window_->windowTitle(), TForm1::titleText());
    ASSERT_TRUE(fs::exists(path(c.result)));
    EXPECT_EQ(pixelsOf(picture()) != before, c.changesPicture);
    Picture reread;
    if (fs::file_size(path(c.result)) == 0) {
      EXPECT_TRUE(before.empty());
    } else {
      reread.loadFromFile(path(c.result));
      EXPECT_EQ(pixelsOf(reread), pixelsOf(picture()));
    }
  }
}

// ---- while Apply runs ----

TEST_F(ApplyWindowTest, WhileRunningTakesNoInputStartsNoSecondRunAndClosesAfterwards) {
  picture().setBitmap(streakBitmap(300, 200));
  setTexts("5", "3");

  // The end of a run is delivered through the event loop, so until the loop
  // runs again the Apply below is still in progress.
  window_->Button1->click();
  ASSERT_TRUE(window_->state().busy);
  for (QWidget* control : {static_cast<QWidget*>(window_->Button1), static_cast<QWidget*>(window_->Button2),
                           static_cast<QWidget*>(window_->Edit1), static_cast<QWidget*>(window_->Edit2)}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  window_->Button1Click();  // a second press, for instance from a queued key
  window_->Edit1->setText(QStringLiteral("7"));  // would rename the result if read late
  EXPECT_FALSE(window_->close()) << "the close waits for the run";
  EXPECT_TRUE(window_->isVisible());

  ASSERT_TRUE(QTest::qWaitFor([] { return !window_->state().busy; }, 60000));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(std::count(captions_.begin(), captions_.end(), QStringLiteral("Quantization 0%")), 1)
      << "one run only";
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"o5_3.bmp"}));
  EXPECT_FALSE(window_->isVisible()) << "the held close took effect";
  EXPECT_FALSE(window_->state().closeDeferred);

  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
}

// When the system gives no thread for the run, Apply runs on the GUI thread:
// the controls disabled and every caption shown meanwhile, then the window
// comes back, takes input again and closes.
TEST_F(ApplyWindowTest, WithoutAThreadTheRunTakesTheGuiThreadAndTheWindowComesBack) {
  picture().setBitmap(streakBitmap(300, 200));
  setTexts("5", "3");
  std::vector<bool> enabledAtCaption;
  const auto watch = QObject::connect(window_, &QWidget::windowTitleChanged, [&] {
    enabledAtCaption.push_back(window_->Button1->isEnabled() || window_->Button2->isEnabled());
  });
  {
    testing::ThreadLimit none(0);
    window_->Button1->click();
    EXPECT_GT(testing::ThreadLimit::refused(), 0);
  }
  ASSERT_TRUE(QTest::qWaitFor([] { return !window_->state().busy; }, 60000));
  QObject::disconnect(watch);
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].toStdString());
  ASSERT_GE(captions_.size(), 3u);
  EXPECT_EQ(captions_.front(), QStringLiteral("Quantization 0%"));
  EXPECT_TRUE(std::any_of(captions_.begin(), captions_.end(),
                          [](const QString& c) { return c.startsWith(QStringLiteral("Computing ")); }));
  EXPECT_EQ(captions_.back(), TForm1::titleText());
  for (std::size_t i = 0; i + 1 < captions_.size(); ++i) {
    EXPECT_TRUE(busyAtCaption_[i]) << captions_[i].toStdString();
    EXPECT_FALSE(enabledAtCaption[i]) << captions_[i].toStdString();
  }
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"o5_3.bmp"}));
  EXPECT_TRUE(window_->Button1->isEnabled());
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(window_->isVisible());
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
}

// ---- input during a run: held, then handled after it in order ----

// A full-size 7000 x 5000 picture, so that a run lasts long enough for input
// to arrive during it; rows written straight into the pixel array.
Bitmap largeSky() {
  Bitmap bitmap(7000, 5000, PixelFormat{});
  for (std::int32_t y = 0; y < 5000; ++y) {
    std::uint8_t* row = bitmap.rowBytes(y);
    for (std::int32_t x = 0; x < 7000 * 3; ++x) row[x] = static_cast<std::uint8_t>((x % 97 == 0 && y % 50 < 3) ? 240 : (x ^ y) & 15);
  }
  return bitmap;
}

int runsStarted(const std::vector<QString>& captions) {
  return static_cast<int>(std::count(captions.begin(), captions.end(), QStringLiteral("Quantization 0%")));
}

TEST_F(ApplyWindowTest, InputDuringARunIsHandledAfterItInOrder) {
  picture().setBitmap(largeSky());
  setTexts("2", "4");

  // Keys typed during a run go to the control that has the focus after it.
  window_->Edit1->setFocus(Qt::OtherFocusReason);
  window_->Button1->click();
  ASSERT_TRUE(window_->state().busy);
  QTest::keyClicks(keyTarget(), "57");
  EXPECT_EQ(window_->Edit1->text(), QStringLiteral("2")) << "nothing typed reaches a control during the run";
  ASSERT_TRUE(QTest::qWaitFor([] { return !window_->state().busy; }, 60000));
  EXPECT_EQ(window_->Edit1->text(), QStringLiteral("57"));
  EXPECT_EQ(runsStarted(captions_), 1);

  // A click on Load during a run opens the dialog once the run has ended.
  setTexts("2", "4");
  window_->Button1->click();
  ASSERT_TRUE(window_->state().busy);
  QTest::mouseClick(window_->Button2, Qt::LeftButton);
  bool opened = false, openedWhileBusy = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<OpenPictureDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    opened = true;
    openedWhileBusy = window_->state().busy;
    dialog->reject();
  });
  poll.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened && !window_->state().busy; }, 60000)) << "the dialog never opened";
  EXPECT_FALSE(openedWhileBusy);
  EXPECT_EQ(runsStarted(captions_), 2);

  // Ten Enter presses on Apply give ten runs, whatever the rhythm.
  captions_.clear();
  window_->Button1->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(window_->focusWidget(), window_->Button1);
  for (int i = 0; i < 10; ++i) QTest::keyClick(keyTarget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return runsStarted(captions_) == 10 && !window_->state().busy; }, 120000))
      << runsStarted(captions_) << " runs";
  QTest::qWait(50);
  EXPECT_EQ(runsStarted(captions_), 10);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"o2_4.bmp"}));
  picture().setBitmap(Bitmap());
}

// ---- short of memory: the display copy is an error of the run, not a crash ----

using testing::addressSpaceBytes;

// A few megabytes to spare: each load of a sky picture either works or ends
// in an error box, however far it got (the display copy, 720 x 480 x 4
// bytes, comes last); never a crash. The window goes on and,
// with room again, loads and shows the picture.
TEST_F(ApplyWindowTest, ShortOfMemoryALoadShowsTheOutOfMemoryErrorAndTheWindowGoesOn) {
  const std::string sky = DESTREAK_TEST_DATA_DIR "/sky/allsky_svalbard.bmp";
  window_->OpenPictureDialog1->FileName = QString::fromStdString(sky);
  const auto load = [&] {
    bool canClose = true;
    runHandler([&] { window_->OpenPictureDialog1CanClose(canClose); });
  };
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  int refused = 0;
  for (long spareKb = 0; spareKb <= 16 << 10; spareKb += 512) {
    SCOPED_TRACE(std::to_string(spareKb) + " KB to spare");
    picture().setBitmap(Bitmap());
    window_->Ima1->pictureChanged();
    boxes_.clear();
    // Memory freed by earlier tests would serve the load whatever the limit:
    // hold all of it first, so that the spare is all there is.
    std::vector<void*> held;
    held.reserve(1 << 20);
    const long used = addressSpaceBytes();
    const rlimit none{static_cast<rlim_t>(used), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &none), 0);
    for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{64} << 10, std::size_t{4} << 10, std::size_t{64}}) {
      while (held.size() < held.capacity()) {
        void* block = std::malloc(bytes);
        if (block == nullptr) break;
        held.push_back(block);
      }
    }
    const rlimit tight{static_cast<rlim_t>(used + (spareKb << 10)), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    int loaded = 0;
    const auto counting = QObject::connect(window_, &TForm1::pictureLoaded, [&] { ++loaded; });
    load();
    setrlimit(RLIMIT_AS, &saved);
    QObject::disconnect(counting);
    for (void* block : held) std::free(block);
    if (boxes_.empty()) continue;
    // Short of the reader's buffers the reader says so with the system's
    // error; short of the display copy it is the out-of-memory error.
    ASSERT_EQ(boxes_.size(), 1u);
    const bool copy = boxes_[0] == QStringLiteral("Mémoire insuffisante.");
    // Short of the copy alone the picture is replaced all the same, and the
    // inspection window is told so.
    EXPECT_EQ(loaded, copy ? 1 : 0);
    EXPECT_TRUE(copy || boxes_[0].startsWith(QStringLiteral("Erreur Win32.  Code : 8.\n"))) << boxes_[0].toStdString();
    refused += copy;
  }
  EXPECT_GT(refused, 0) << "no limit left the load short of the display copy alone";
  boxes_.clear();
  load();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(window_->Ima1->scaledCopy().isNull());
  picture().setBitmap(Bitmap());
  window_->Ima1->pictureChanged();
}

}  // namespace
}  // namespace destreak
