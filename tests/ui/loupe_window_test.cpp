// The inspection window on the offscreen platform: the pyramid and the
// frames drawn from it, opening on the double-clicked point, zoom, pan,
// the earlier picture after an Apply, and the trail panel against
// destreak-cli.
#include "ui/loupe_window.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/message_box.h"
#include "commands/picture.h"
#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"
#include "tests/platform/thread_limit.h"
#include "tests/stars/synthetic_field.h"
#include "tests/platform/address_space.h"
#include "ui/loupe_view.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

const std::string kSky = DESTREAK_TEST_DATA_DIR "/sky/";

void initApp() {
  static int argc = 1;
  static char name[] = "destreak";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// A trailed star field as a 24-bit bitmap.
Bitmap starField(int w, int h) {
  stars::testing::FieldSpec spec;
  spec.widthPx = w, spec.heightPx = h, spec.stars = w * h / 800, spec.trailX = 4, spec.trailY = 2;
  const stars::testing::MemoryView field = stars::testing::makeField(spec);
  Bitmap bitmap(w, h, PixelFormat{});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bitmap.setPixel(x, y, field.pixel(x, y));
  return bitmap;
}

// --- the pyramid ---

TEST(PicturePyramid, EachLevelIsTheMeanOfTheBlockItCoversEdgesIncluded) {
  initApp();
  // Odd sizes, so that the right and bottom blocks are partial.
  const Bitmap bitmap = starField(203, 117);
  const auto pixels = bitmapPixels(bitmap);
  for (const int first : {1, 2, 3}) {
    std::atomic<bool> cancel{false};
    const auto pyramid = PicturePyramid::build(*pixels, first, cancel, 3);
    ASSERT_TRUE(pyramid);
    for (int k = first; k <= pyramid->lastLevel(); ++k) {
      const QImage& level = *pyramid->level(k);
      const int f = 1 << k;
      ASSERT_EQ(level.size(), QSize((203 + f - 1) / f, (117 + f - 1) / f)) << "level " << k;
      // Levels past the first are means of means: compare those with the
      // level above, the first with the picture.
      for (int y = 0; y < level.height(); y += 7) {
        for (int x = 0; x < level.width(); x += 5) {
          const int g = k == first ? f : 2;
          std::uint32_t sum[3] = {}, n = 0;
          for (int yy = y * g; yy < std::min((y + 1) * g, k == first ? 117 : pyramid->level(k - 1)->height()); ++yy) {
            for (int xx = x * g; xx < std::min((x + 1) * g, k == first ? 203 : pyramid->level(k - 1)->width()); ++xx) {
              const QRgb c = k == first ? rgbOfWord(bitmap.pixel(xx, yy)) : pyramid->level(k - 1)->pixel(xx, yy);
              sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c), ++n;
            }
          }
          const QRgb want = qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n);
          ASSERT_EQ(level.pixel(x, y), want) << "level " << k << " at " << x << "," << y;
        }
      }
    }
    EXPECT_LE(std::max(pyramid->level(pyramid->lastLevel())->width(), pyramid->level(pyramid->lastLevel())->height()),
              PicturePyramid::kSmallestSidePx);
  }
  std::atomic<bool> cancelled{true};
  EXPECT_FALSE(PicturePyramid::build(*pixels, 1, cancelled));
}

// Threads the system will not start are done without: the same levels.
TEST(PicturePyramid, SameWhenThreadsDoNotStart) {
  initApp();
  const Bitmap bitmap = starField(640, 480);
  const auto pixels = bitmapPixels(bitmap);
  std::atomic<bool> cancel{false};
  const auto all = PicturePyramid::build(*pixels, 1, cancel, 8);
  ASSERT_TRUE(all);
  for (int allowed : {0, 2}) {
    destreak::testing::ThreadLimit limit(allowed);
    const auto some = PicturePyramid::build(*pixels, 1, cancel, 8);
    ASSERT_TRUE(some);
    for (int k = 1; k <= all->lastLevel(); ++k) EXPECT_EQ(*some->level(k), *all->level(k)) << "level " << k;
    EXPECT_GT(destreak::testing::ThreadLimit::refused(), 0);
  }
}

TEST(PicturePyramid, TwoPyramidsStayWithinOneAndAHalfPictures) {
  // The finest first level that fits: every level from 1/2 on for 16 bits
  // and more.
  for (const int bits : {1, 4, 8, 16, 24, 32}) {
    const QSize size(7000, 5000);
    const std::size_t own = Bitmap::strideFor(7000, static_cast<std::uint16_t>(bits)) * 5000;
    const int first = PicturePyramid::firstLevelFor(size, own);
    EXPECT_LE(2 * PicturePyramid::bytesFor(size, first), own + own / 2) << bits << " bits";
    if (first > 1) {
      EXPECT_GT(2 * PicturePyramid::bytesFor(size, first - 1), own + own / 2) << bits << " bits";
    }
    if (bits >= 16) {
      EXPECT_EQ(first, 1) << bits << " bits";
    }
  }
}

// --- frames ---

// Draws the view without a pyramid and checks that each view pixel is the
// picture pixel under its centre (black off the picture).
void expectEachViewPixelIsThePicturePixelUnderIt(const Bitmap& bitmap, const ViewGeometry& view) {
  const auto pixels = bitmapPixels(bitmap);
  QImage frame(view.viewSize, QImage::Format_RGB32);
  QPainter painter(&frame);
  drawPictureView(painter, view, *pixels, nullptr);
  painter.end();
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const QPoint p = view.pixelAt(QPointF(x + 0.5, y + 0.5));
      const QRgb want = p.x() < 0 ? qRgb(0, 0, 0) : rgbOfWord(bitmap.pixel(p.x(), p.y()));
      ASSERT_EQ(frame.pixel(x, y), want) << "zoom " << view.zoom << " at " << x << "," << y;
    }
  }
}

// Each view pixel of a frame at a whole zoom of 1:1 or more is the picture
// pixel under it: sharp squares, nothing smoothed, nothing shifted.
TEST(LoupeRender, AtWholeZoomsEveryViewPixelIsThePicturePixelUnderIt) {
  initApp();
  const Bitmap bitmap = starField(640, 427);
  for (const double zoom : {1.0, 2.0, 4.0, 16.0}) {
    expectEachViewPixelIsThePicturePixelUnderIt(bitmap, {QSize(640, 427), QSize(301, 200), zoom, QPointF(318.5, 77.25)});
  }
}

// While the pyramid is being made, a reduced zoom samples the picture: one
// picture pixel per view pixel, the one under its centre, edges included.
TEST(LoupeRender, WithoutAPyramidReducedZoomsSampleThePixelUnderEachViewPixel) {
  initApp();
  const Bitmap bitmap = starField(640, 427);
  for (const double zoom : {0.375, 0.25, 0.1}) {
    expectEachViewPixelIsThePicturePixelUnderIt(bitmap, {QSize(640, 427), QSize(301, 200), zoom, QPointF(301.5, 190.25)});
  }
}

TEST(LoupeRender, ZoomStepsArePowersOfTwoUpToSixteen) {
  EXPECT_EQ(zoomStepAbove(1), 2);
  EXPECT_EQ(zoomStepAbove(0.3), 0.5);
  EXPECT_EQ(zoomStepAbove(16), 16);
  EXPECT_EQ(zoomStepBelow(1), 0.5);
  EXPECT_EQ(zoomStepBelow(3), 2);
  EXPECT_DOUBLE_EQ(fitZoom(QSize(7000, 5000), QSize(700, 600)), 0.1);
}

// --- the window ---

class LoupeWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initApp();
    form_ = new TForm1;
    Form1 = form_;
    form_->show();
  }
  static void TearDownTestSuite() {
    delete loupeWindowOf(*form_);
    delete form_;
    form_ = Form1 = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  static void load(const std::string& path) {
    form_->OpenPictureDialog1->FileName = QString::fromStdString(path);
    bool canClose = true;
    form_->OpenPictureDialog1CanClose(canClose);
  }
  // A copy of a sky picture in the test's folder (Apply writes beside it).
  std::string copyOfSky(const std::string& name) {
    const std::string to = dir_.path().toStdString() + "/" + name;
    fs::copy_file(kSky + name, to, fs::copy_options::overwrite_existing);
    return to;
  }
  static LoupeWindow* openAt(QPoint boxPoint) {
    QTest::mouseDClick(form_->Ima1, Qt::LeftButton, Qt::NoModifier, boxPoint);
    LoupeWindow* window = loupeWindowOf(*form_);
    if (window != nullptr) {
      window->resize(900, 640);
      (void)QTest::qWaitForWindowExposed(window);
    }
    return window;
  }
  static bool waitForWork(LoupeWindow* window) {
    return QTest::qWaitFor([window] { return window->workDone(); }, 60000);
  }
  static void apply(const char* x, const char* y) {
    form_->Edit1->setText(QString::fromLatin1(x));
    form_->Edit2->setText(QString::fromLatin1(y));
    form_->Button1->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return !form_->state().busy; }, 60000));
  }
  // The frame the view draws now.
  static QImage frame(LoupeWindow* window) {
    QImage image(window->view()->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    window->view()->paintFrame(painter);
    return image;
  }

  static inline TForm1* form_ = nullptr;
  QTemporaryDir dir_;
};

TEST_F(LoupeWindowTest, DoubleClickOpensAtOneToOneOnTheClickedPointAndRaisesTheSameWindowAfter) {
  load(kSky + "tripod_trails_2.bmp");
  const Picture& picture = form_->Ima1->picture();
  // The box stretches 512 x 512 (or whatever the file holds) over 720 x 480.
  const QPoint box(500, 123);
  const QPoint want(box.x() * picture.widthPx() / 720, box.y() * picture.heightPx() / 480);
  LoupeWindow* window = openAt(box);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Destreak - inspect"));
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->view()->geometry().zoom, 1);
  EXPECT_EQ(window->view()->geometry().pixelAt(window->view()->middle()), want);
  // The picture pixel at the middle of the frame.
  const QPoint mid = window->view()->middle().toPoint();
  EXPECT_EQ(frame(window).pixel(mid), rgbOfWord(picture.bitmap().pixel(want.x(), want.y())));

  // A second double click raises the same window on the new point.
  EXPECT_EQ(openAt(QPoint(10, 10)), window);
  EXPECT_EQ(window->view()->geometry().pixelAt(window->view()->middle()),
            QPoint(10 * picture.widthPx() / 720, 10 * picture.heightPx() / 480));
}

TEST_F(LoupeWindowTest, WheelZoomsAboutThePointerInStepsFromFitToSixteenAndDragPans) {
  load(kSky + "allsky_svalbard.bmp");
  LoupeWindow* window = openAt(QPoint(360, 240));
  ASSERT_NE(window, nullptr);
  LoupeView* view = window->view();
  const QPointF at(200.5, 150.5);
  std::vector<double> zooms;
  for (int i = 0; i < 6; ++i) {
    const QPointF under = view->geometry().toPicture(at);
    const double was = view->geometry().zoom;
    QWheelEvent up(at, view->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &up);
    zooms.push_back(view->geometry().zoom);
    // The picture point under the pointer stays under it (to the rounding
    // of the origin to whole view pixels).
    const QPointF now = view->geometry().toPicture(at);
    EXPECT_NEAR(now.x(), under.x(), 0.5 / was) << zooms.back();
    EXPECT_NEAR(now.y(), under.y(), 0.5 / was) << zooms.back();
  }
  EXPECT_EQ(zooms, (std::vector<double>{2, 4, 8, 16, 16, 16}));
  for (int i = 0; i < 12; ++i) {
    QWheelEvent down(at, view->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &down);
  }
  const double fit = fitZoom(QSize(form_->Ima1->picture().widthPx(), form_->Ima1->picture().heightPx()), view->size());
  EXPECT_DOUBLE_EQ(view->geometry().zoom, std::min(fit, 1.0)) << "zooming out stops at the whole picture";

  // Keys: + and - step, 1 is 1:1, 0 and F fit.
  QTest::keyClick(view, Qt::Key_1);
  EXPECT_EQ(view->geometry().zoom, 1);
  QTest::keyClick(view, Qt::Key_Plus);
  EXPECT_EQ(view->geometry().zoom, 2);
  QTest::keyClick(view, Qt::Key_Minus);
  EXPECT_EQ(view->geometry().zoom, 1);
  QTest::keyClick(view, Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(view->geometry().zoom, std::max(0.5, fit)) << "a step, or the whole picture if that comes first";
  for (const Qt::Key key : {Qt::Key_0, Qt::Key_F}) {
    QTest::keyClick(view, Qt::Key_1);
    QTest::keyClick(view, key);
    EXPECT_DOUBLE_EQ(view->geometry().zoom, fit);
  }

  // A drag moves the picture with the pointer.
  QTest::keyClick(view, Qt::Key_1);
  QTest::keyClick(view, Qt::Key_Plus);
  const QPointF before = view->geometry().centre;
  auto mouse = [view](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  };
  mouse(QEvent::MouseButtonPress, QPoint(300, 300), Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(340, 280), Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(380, 260), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(380, 260), Qt::NoButton);
  EXPECT_EQ(view->geometry().centre, before - QPointF(80, -40) / 2);
}

TEST_F(LoupeWindowTest, ReadoutGivesThePixelUnderThePointerAtAnyZoom) {
  load(kSky + "star_tracker.bmp");
  LoupeWindow* window = openAt(QPoint(100, 100));
  ASSERT_NE(window, nullptr);
  LoupeView* view = window->view();
  const Bitmap& bitmap = form_->Ima1->picture().bitmap();
  for (const Qt::Key key : {Qt::Key_1, Qt::Key_Plus, Qt::Key_F}) {
    QTest::keyClick(view, key);
    const QPoint at = view->middle().toPoint() + QPoint(13, -7);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    const QPoint p = view->geometry().pixelAt(QPointF(at) + QPointF(0.5, 0.5));
    ASSERT_GE(p.x(), 0);
    const auto c = static_cast<std::uint32_t>(bitmap.pixel(p.x(), p.y()));
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    const QString want = QStringLiteral("x %1, y %2    R %3  G %4  B %5    level %6")
                             .arg(p.x()).arg(p.y()).arg(r).arg(g).arg(b).arg(r + g + b);
    EXPECT_TRUE(window->statusLine()->text().startsWith(want)) << window->statusLine()->text().toStdString();
  }
}

TEST_F(LoupeWindowTest, BeforeShowsThePictureAsItWasBeforeTheLastApplyAndNothingAfterALoad) {
  const std::string file = copyOfSky("tripod_trails_1.bmp");
  load(file);
  LoupeWindow* window = openAt(QPoint(300, 200));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));
  LoupeView* view = window->view();
  QTest::keyClick(view, Qt::Key_Plus);  // 2:1
  const QImage original = frame(window);
  EXPECT_FALSE(window->hasBefore());
  QTest::keyClick(view, Qt::Key_B);
  EXPECT_FALSE(window->showingBefore()) << "no earlier picture yet";

  // While Apply runs the window takes no input and keeps its frame.
  bool frozen = false;
  auto watch = QObject::connect(form_, &QWidget::windowTitleChanged, [&] { frozen = frozen || !view->isEnabled(); });
  apply("4", "4");
  QObject::disconnect(watch);
  EXPECT_TRUE(frozen);
  ASSERT_TRUE(view->isEnabled());
  ASSERT_TRUE(window->hasBefore());
  const QImage after = frame(window);
  EXPECT_NE(after, original);

  // Space held, or B, shows the earlier picture in the same place and zoom.
  QTest::keyPress(view, Qt::Key_Space);
  EXPECT_TRUE(window->showingBefore());
  EXPECT_EQ(window->view()->geometry().zoom, 2);
  QImage shown = frame(window);
  // The corner holds the "before" mark; everything else is the original.
  const QRect mark(0, 0, 90, 40);
  for (int y = 0; y < shown.height(); y += 3)
    for (int x = 0; x < shown.width(); x += 3)
      if (!mark.contains(x, y)) {
        ASSERT_EQ(shown.pixel(x, y), original.pixel(x, y)) << x << "," << y;
      }
  EXPECT_NE(shown.copy(mark), original.copy(mark));
  QTest::keyRelease(view, Qt::Key_Space);
  EXPECT_FALSE(window->showingBefore());
  EXPECT_EQ(frame(window), after);
  QTest::keyClick(view, Qt::Key_B);
  EXPECT_TRUE(window->showingBefore());
  // At fit the earlier picture is drawn from its own pyramid.
  ASSERT_TRUE(waitForWork(window));
  QTest::keyClick(view, Qt::Key_F);
  const QImage beforeFit = frame(window);
  QTest::keyClick(view, Qt::Key_B);
  EXPECT_NE(frame(window).copy(100, 100, 300, 300), beforeFit.copy(100, 100, 300, 300));

  // After a Load there is no earlier picture, and the keys do nothing.
  load(file);
  EXPECT_FALSE(window->hasBefore());
  QTest::keyClick(view, Qt::Key_B);
  QTest::keyPress(view, Qt::Key_Space);
  EXPECT_FALSE(window->showingBefore());
  QTest::keyRelease(view, Qt::Key_Space);
}

// An Apply refused before its passes (a step that is not a number) takes no
// snapshot: no earlier picture before the first good Apply, and the same
// earlier picture after it.
TEST_F(LoupeWindowTest, AnApplyRefusedBeforeItsPassesKeepsTheEarlierPicture) {
  QStringList boxes;
  const MessageBoxHook previous = setMessageBoxHook([&](const BoxRequest& box) { boxes.push_back(box.text); });
  load(copyOfSky("tripod_trails_2.bmp"));
  LoupeWindow* window = openAt(QPoint(300, 200));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));
  LoupeView* view = window->view();
  const QImage original = frame(window);

  apply("x", "4");
  EXPECT_FALSE(window->hasBefore());
  apply("4", "4");
  ASSERT_TRUE(window->hasBefore());
  apply("4", "y");
  EXPECT_EQ(boxes.size(), 2) << boxes.join(u'\n').toStdString();
  ASSERT_TRUE(window->hasBefore());
  QTest::keyClick(view, Qt::Key_B);
  ASSERT_TRUE(window->showingBefore());
  const QImage shown = frame(window);
  const QRect mark(0, 0, 90, 40);  // the "before" mark
  for (int y = 0; y < shown.height(); y += 3)
    for (int x = 0; x < shown.width(); x += 3)
      if (!mark.contains(x, y)) {
        ASSERT_EQ(shown.pixel(x, y), original.pixel(x, y)) << x << "," << y;
      }
  QTest::keyClick(view, Qt::Key_B);
  setMessageBoxHook(previous);
}

// The held bitmap's own bytes and format.
struct Held {
  PixelFormat format;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Held&, const Held&) = default;
};
Held heldOf(const Bitmap& bitmap) { return {bitmap.format(), {bitmap.data(), bitmap.data() + bitmap.dataBytes()}}; }

// The snapshot is the picture exactly as each Apply found it, in its own
// form, whether or not the window is open: after a second Apply, and after
// one whose result could not be written (the picture then stays filtered,
// so "before" is the picture as that Apply began, not the one on screen).
TEST_F(LoupeWindowTest, TheEarlierPictureIsThePictureAsEachApplyFoundIt) {
  QStringList boxes;
  const MessageBoxHook previous = setMessageBoxHook([&](const BoxRequest& box) { boxes.push_back(box.text); });
  delete loupeWindowOf(*form_);
  const BeforeSnapshot& snapshot = beforeSnapshotOf(*form_);
  // A Load replaces the held bitmap: ask for it afresh.
  const auto held = [] { return heldOf(form_->Ima1->picture().bitmap()); };

  // Every form a picture is held in: the copy must keep its table, masks and row order.
  for (const char* name : {"sky/star_tracker_grey8.bmp", "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/pal8os2.bmp",
                           "bmpsuite/g/pal8topdown.bmp", "bmpsuite/g/rgb16-565.bmp", "bmpsuite/g/rgb32bf.bmp"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_.path().toStdString() + "/" + fs::path(name).filename().string();
    fs::copy_file(DESTREAK_TEST_DATA_DIR "/" + std::string(name), file, fs::copy_options::overwrite_existing);
    load(file);
    const Held loaded = held();
    apply("2", "3");
    ASSERT_NE(snapshot.bitmap(), nullptr);
    EXPECT_TRUE(heldOf(*snapshot.bitmap()) == loaded);
    EXPECT_FALSE(held() == loaded) << "the Apply changed nothing";
  }

  const std::string file = copyOfSky("tripod_trails_2.bmp");
  load(file);
  EXPECT_EQ(snapshot.bitmap(), nullptr) << "a Load drops it";
  std::vector<Held> pictures{held()};
  apply("4", "4");
  pictures.push_back(held());
  ASSERT_NE(snapshot.bitmap(), nullptr);
  EXPECT_TRUE(heldOf(*snapshot.bitmap()) == pictures[0]);
  apply("2", "3");
  pictures.push_back(held());
  EXPECT_TRUE(heldOf(*snapshot.bitmap()) == pictures[1]) << "the second Apply's picture before";

  const std::string result = dir_.path().toStdString() + "/tripod_trails_2o2_3.bmp";
  ASSERT_EQ(chmod(result.c_str(), 0444), 0);
  apply("2", "3");
  chmod(result.c_str(), 0644);
  ASSERT_EQ(boxes.size(), 1) << "the result was written after all";
  EXPECT_FALSE(held() == pictures[2]) << "filtered a third time";
  EXPECT_TRUE(heldOf(*snapshot.bitmap()) == pictures[2]) << "the picture as the failed Apply found it";

  // Opened now, the window shows that picture as the earlier one.
  LoupeWindow* window = openAt(QPoint(300, 200));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->hasBefore());
  const Bitmap& shown = form_->Ima1->picture().bitmap();
  const QPoint pixel = window->view()->geometry().pixelAt(window->view()->middle());
  const QPoint mid = window->view()->middle().toPoint();
  EXPECT_EQ(frame(window).pixel(mid), rgbOfWord(shown.pixel(pixel.x(), pixel.y())));
  QTest::keyClick(window->view(), Qt::Key_B);
  ASSERT_TRUE(window->showingBefore());
  EXPECT_EQ(frame(window).pixel(mid), rgbOfWord(snapshot.bitmap()->pixel(pixel.x(), pixel.y())));
  EXPECT_NE(snapshot.bitmap()->pixel(pixel.x(), pixel.y()), shown.pixel(pixel.x(), pixel.y()));
  QTest::keyClick(window->view(), Qt::Key_B);
  setMessageBoxHook(previous);
}

using testing::addressSpaceBytes;

// Short of address space, the Apply goes on without a snapshot and writes
// the same result; the panel says there is no earlier picture and why. The
// next Apply with room to spare keeps one again.
TEST_F(LoupeWindowTest, WithoutMemoryForTheSnapshotTheApplyStillWritesItsResult) {
  QStringList boxes;
  const MessageBoxHook previous = setMessageBoxHook([&](const BoxRequest& box) { boxes.push_back(box.text); });
  const std::string file = copyOfSky("star_tracker.bmp");
  const std::string result = dir_.path().toStdString() + "/star_trackero4_2.bmp";
  load(file);
  apply("4", "2");
  const std::string want = testing::readFile(result);
  ASSERT_FALSE(want.empty());
  fs::remove(result);

  load(file);
  LoupeWindow* window = openAt(QPoint(300, 200));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));
  const long used = addressSpaceBytes();
  ASSERT_GT(used, 0);
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  // Room for the Apply, not for a copy of the picture and the spare room it leaves.
  const rlimit tight{static_cast<rlim_t>(used) + (rlim_t{32} << 20), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  apply("4", "2");
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_TRUE(boxes.empty()) << boxes.join(u'\n').toStdString();
  EXPECT_EQ(testing::readFile(result), want);
  EXPECT_EQ(beforeSnapshotOf(*form_).bitmap(), nullptr);
  EXPECT_FALSE(window->hasBefore());
  QTest::keyClick(window->view(), Qt::Key_B);
  EXPECT_FALSE(window->showingBefore());
  QTest::keyClick(window->view(), Qt::Key_B);
  const QLabel* note = window->findChild<QLabel*>(QStringLiteral("BeforeNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), QStringLiteral("The picture before the last Apply was not kept: "
                                         "Not enough memory for the picture (system error 8)."));
  ASSERT_TRUE(waitForWork(window));

  apply("4", "2");
  EXPECT_TRUE(boxes.empty()) << boxes.join(u'\n').toStdString();
  EXPECT_TRUE(window->hasBefore());
  EXPECT_TRUE(note->isHidden());
  setMessageBoxHook(previous);
}

// tripod_trails_1's measured step is (-4, 1); of the steps --auto tries
// near it another one wins, so the button must follow --auto, not the
// estimate.
TEST_F(LoupeWindowTest, PanelStepIsTheCliEstimateAndUseThenApplyWritesWhatAutoWrites) {
  const std::string file = copyOfSky("tripod_trails_1.bmp");
  load(file);
  LoupeWindow* window = openAt(QPoint(360, 240));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));

  const QTemporaryDir cliDir;
  fs::copy_file(file, cliDir.path().toStdString() + "/tripod_trails_1.bmp");
  const auto estimate = testing::runCli({"--estimate", "tripod_trails_1.bmp"}, cliDir.path());
  ASSERT_EQ(estimate.exitCode, 0) << estimate.err;
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("\"x\":(-?\\d+),\"y\":(-?\\d+),\"stars\":(\\d+)")).match(QString::fromStdString(estimate.out));
  ASSERT_TRUE(m.hasMatch()) << estimate.out;
  const QString values = window->findChild<QLabel*>(QStringLiteral("TrailValues"))->text();
  EXPECT_TRUE(values.contains(QStringLiteral(">Step X, Y<"))) << values.toStdString();
  EXPECT_TRUE(values.contains(QStringLiteral("%1, %2<").arg(m.captured(1), m.captured(2)))) << values.toStdString();
  EXPECT_TRUE(values.contains(QStringLiteral("&nbsp;") + m.captured(3) + QStringLiteral("<"))) << values.toStdString();

  const auto autoRun = testing::runCli({"--auto", "--report", "tripod_trails_1.bmp"}, cliDir.path());
  ASSERT_EQ(autoRun.exitCode, 0) << autoRun.err;
  const QRegularExpressionMatch written =
      QRegularExpression(QStringLiteral("tripod_trails_1o(-?\\d+)_(-?\\d+)\\.bmp")).match(QString::fromStdString(autoRun.out));
  ASSERT_TRUE(written.hasMatch()) << autoRun.out;
  EXPECT_EQ(window->useButton()->text(), QStringLiteral("Use X = %1, Y = %2").arg(written.captured(1), written.captured(2)));
  ASSERT_TRUE(window->useButton()->isEnabled());

  // "Use" types the step into the entry boxes and changes nothing else.
  form_->Edit1->setText(QStringLiteral(" 0"));
  form_->Edit2->setText(QStringLiteral("junk"));
  const QString caption = form_->windowTitle();
  const QImage box = form_->Ima1->scaledCopy();
  window->useButton()->click();
  EXPECT_EQ(form_->Edit1->text(), written.captured(1));
  EXPECT_EQ(form_->Edit2->text(), written.captured(2));
  EXPECT_EQ(form_->windowTitle(), caption);
  EXPECT_EQ(form_->Ima1->scaledCopy(), box);

  // While the Apply runs neither window takes a command: the button too waits.
  bool useEnabledWhileRunning = false;
  int progressCaptions = 0;
  auto watch = QObject::connect(form_, &QWidget::windowTitleChanged, [&](const QString& caption) {
    if (caption == TForm1::titleText()) return;  // the caption at rest, once the run is over
    ++progressCaptions;
    useEnabledWhileRunning = useEnabledWhileRunning || window->useButton()->isEnabled() || form_->Button2->isEnabled();
  });
  form_->Button1->click();
  ASSERT_TRUE(QTest::qWaitFor([] { return !form_->state().busy; }, 60000));
  QObject::disconnect(watch);
  EXPECT_GT(progressCaptions, 0);
  EXPECT_FALSE(useEnabledWhileRunning);
  const std::string name = written.captured(0).toStdString();
  const std::string ours = testing::readFile(dir_.path().toStdString() + "/" + name);
  ASSERT_FALSE(ours.empty()) << name;
  EXPECT_EQ(ours, testing::readFile(cliDir.path().toStdString() + "/" + name));

  // After the Apply the panel adds the elongation before and after, as
  // --report gives them.
  ASSERT_TRUE(waitForWork(window));
  const QString later = window->findChild<QLabel*>(QStringLiteral("TrailValues"))->text();
  const QRegularExpressionMatch report =
      QRegularExpression(QStringLiteral("\"elongationBefore\":([0-9.]+),\"elongationAfter\":([0-9.]+).*\"matched\":(\\d+)"))
          .match(QString::fromStdString(autoRun.out));
  ASSERT_TRUE(report.hasMatch()) << autoRun.out;
  for (const char* name : {"Elongation before", "Elongation after", "Stars compared"}) {
    const int i = std::string_view(name) == "Elongation before" ? 1 : std::string_view(name) == "Elongation after" ? 2 : 3;
    EXPECT_TRUE(later.contains(QString::fromLatin1(name) + QStringLiteral("</td><td align=\"right\">&nbsp;&nbsp;") +
                               report.captured(i) + QStringLiteral("<")))
        << name << ": " << later.toStdString() << "\n" << autoRun.out;
  }
}

TEST_F(LoupeWindowTest, TooFewStarsSaysSoAndDisablesTheButton) {
  load(DESTREAK_SOURCE_DIR "/resources/startup.bmp");
  LoupeWindow* window = openAt(QPoint(10, 10));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));
  EXPECT_FALSE(window->useButton()->isEnabled());
  const QString note = window->findChild<QLabel*>(QStringLiteral("TrailNote"))->text();
  EXPECT_TRUE(note.contains(QStringLiteral("usable stars; at least 10 are needed"))) << note.toStdString();
}

TEST_F(LoupeWindowTest, ClosingTheMainWindowClosesTheInspectionWindowButNotTheOtherWay) {
  LoupeWindow* window = openAt(QPoint(10, 10));
  ASSERT_NE(window, nullptr);
  window->close();
  ASSERT_TRUE(QTest::qWaitFor([] { return loupeWindowOf(*form_) == nullptr; }, 5000));
  EXPECT_TRUE(form_->isVisible());

  window = openAt(QPoint(10, 10));
  ASSERT_NE(window, nullptr);
  form_->close();
  EXPECT_TRUE(QTest::qWaitFor([] { return loupeWindowOf(*form_) == nullptr; }, 5000));
}

// The way from here to the workbench: a button and its keys hand the main
// window's file to the opener the program sets, and no opener, no button.
TEST_F(LoupeWindowTest, OpenInWorkbenchHandsTheMainWindowsFileToTheOpener) {
  const std::string file = kSky + "star_tracker.bmp";
  load(file);
  QStringList opened;
  setWorkbenchOpener([&](const QString& path) { opened << path; });
  LoupeWindow* window = openAt(QPoint(100, 100));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForWork(window));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_TRUE(window->workbenchButton()->isVisible());
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  // A button's shortcut clicks it a moment later, as a click shows.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
  EXPECT_EQ(opened, QStringList{QString::fromStdString(file)});
  setWorkbenchOpener(nullptr);
  load(file);  // the panel is filled again
  ASSERT_TRUE(waitForWork(window));
  EXPECT_FALSE(window->workbenchButton()->isVisible());
}

}  // namespace
}  // namespace destreak
