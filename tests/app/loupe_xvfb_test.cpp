// The inspection window as a real window on the Xvfb display: what reaches
// the screen under the pointer, and closing either window through the close
// box's message.
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/app/x11_close.h"
#include "ui/loupe_view.h"
#include "ui/loupe_window.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"
#include "ui/loupe_pixels.h"

namespace destreak {
namespace {

// All tests share one main window, built once for the suite, so each starts from the picture and
// window state the one before it left behind. The order matters: the last test closes the main
// window, and a test placed after it would find the picture box hidden.
class LoupeXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must outlive this function.
    static int argc = 1;
    static char name[] = "destreak";
    static char* argv[] = {name, nullptr};
    // Qt reads the platform name when the application object is built, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    form_ = new TForm1;
    Form1 = form_;
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_));
    form_->OpenPictureDialog1->FileName = QStringLiteral(DESTREAK_TEST_DATA_DIR "/sky/star_tracker.bmp");
    // Calling the dialog's handler directly, with FileName already set, loads the picture without
    // a dialog on the screen.
    bool canClose = true;
    form_->OpenPictureDialog1CanClose(canClose);
  }
  static void TearDownTestSuite() {
    // The inspection window is looked up through the form, so it goes while the form still exists;
    // with none open the delete does nothing.
    delete loupeWindowOf(*form_);
    delete form_;
    form_ = Form1 = nullptr;
  }

  // Double-clicks the picture box at boxPoint, in box coordinates. Returns nullptr when no window
  // appears or it is not exposed in time, so callers check before using it.
  static LoupeWindow* open(QPoint boxPoint) {
    QTest::mouseDClick(form_->Ima1, Qt::LeftButton, Qt::NoModifier, boxPoint);
    LoupeWindow* window = loupeWindowOf(*form_);
    if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return nullptr;
    QTest::qWait(300);  // let the first frames reach the screen
    return window;
  }
  // What the screen shows at a global point.
  static QRgb screenAt(QPoint global, QSize size = {1, 1}, QImage* block = nullptr) {
    // Window 0 means the whole screen, so this reads what is really displayed there, not what the
    // widget would paint.
    const QImage grab =
        QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), size.width(), size.height()).toImage();
    if (block != nullptr) *block = grab;
    // The alpha byte is forced to opaque so that comparisons depend on colour alone.
    return grab.pixel(0, 0) | 0xFF000000u;
  }

  static inline TForm1* form_ = nullptr;
};

TEST_F(LoupeXvfbTest, OpensAtOneToOneWithThePictureOnScreenUnderThePointerAndSquaresWhenZoomed) {
  const Bitmap& bitmap = form_->Ima1->picture().bitmap();
  const QPoint box(413, 171);
  // Scales the 720 x 480 box to the picture, rounding down: in a picture of 1440 x 960, box point
  // (413, 171) would be pixel (826, 342).
  const QPoint pixel(box.x() * bitmap.widthPx() / 720, box.y() * bitmap.heightPx() / 480);
  LoupeWindow* window = open(box);
  ASSERT_NE(window, nullptr);
  LoupeView* view = window->view();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Destreak - inspect"));
  EXPECT_EQ(view->geometry().zoom, 1);

  const QPoint middle = view->middle().toPoint();
  const QPoint global = view->mapToGlobal(middle);
  // The pointer's move comes back as an event through the X server, hence the wait for the status
  // line.
  QCursor::setPos(global);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusLine()->text().startsWith(
                                        QStringLiteral("x %1, y %2 ").arg(pixel.x()).arg(pixel.y())); }, 5000))
      << window->statusLine()->text().toStdString();
  EXPECT_EQ(screenAt(global), rgbOfWord(bitmap.pixel(pixel.x(), pixel.y())));
  // Its neighbours too: the frame is not shifted by a pixel.
  for (const QPoint d : {QPoint(1, 0), QPoint(0, 1), QPoint(-3, 2), QPoint(40, -25)}) {
    // At 1:1 one step on the screen is one picture pixel, so the same offset applies to both
    // sides.
    EXPECT_EQ(screenAt(global + d), rgbOfWord(bitmap.pixel(pixel.x() + d.x(), pixel.y() + d.y()))) << d.x() << "," << d.y();
  }

  // At 4:1 each picture pixel is a 4 x 4 square of its own colour.
  QTest::keyClick(view, Qt::Key_Plus);
  QTest::keyClick(view, Qt::Key_Plus);
  ASSERT_EQ(view->geometry().zoom, 4);
  QTest::qWait(200);
  const QPointF corner = view->geometry().toView(QPointF(pixel));
  QImage block;
  // Only the block is wanted here; the returned corner colour is dropped.
  screenAt(view->mapToGlobal(corner.toPoint()), QSize(4, 4), &block);
  const QRgb want = rgbOfWord(bitmap.pixel(pixel.x(), pixel.y()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(block.pixel(x, y) | 0xFF000000u, want) << x << "," << y;
}

// The README's pictures, made only when DESTREAK_SCREENSHOTS names a folder:
//   DESTREAK_SCREENSHOTS=$PWD/docs tools/with-xvfb build/tests/app/loupe_xvfb_test
TEST_F(LoupeXvfbTest, ScreenshotsForTheReadme) {
  const QString out = qEnvironmentVariable("DESTREAK_SCREENSHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "set DESTREAK_SCREENSHOTS to a folder to make them";
  const QTemporaryDir dir;
  const std::string file = dir.path().toStdString() + "/tripod_trails_1.bmp";
  // The run below works on a temporary copy, which is removed with its folder when the test ends.
  std::filesystem::copy_file(DESTREAK_TEST_DATA_DIR "/sky/tripod_trails_1.bmp", file);
  form_->OpenPictureDialog1->FileName = QString::fromStdString(file);
  bool canClose = true;
  form_->OpenPictureDialog1CanClose(canClose);
  LoupeWindow* window = open(QPoint(420, 250));
  ASSERT_NE(window, nullptr);
  window->resize(1100, 700);
  QTest::keyClick(window->view(), Qt::Key_Plus);
  QTest::keyClick(window->view(), Qt::Key_Plus);
  ASSERT_TRUE(QTest::qWaitFor([window] { return window->workDone(); }, 60000));
  QTest::qWait(200);
  ASSERT_TRUE(window->grab().save(out + QStringLiteral("/screenshot-loupe.png")));

  window->useButton()->click();
  form_->Button1->click();
  // The main window's run must finish before the inspection window's own work is waited for and
  // the result is grabbed.
  ASSERT_TRUE(QTest::qWaitFor([] { return !form_->state().busy; }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([window] { return window->workDone(); }, 60000));
  QTest::qWait(200);
  ASSERT_TRUE(window->grab().save(out + QStringLiteral("/screenshot-loupe-after.png")));
  QTest::keyClick(window->view(), Qt::Key_B);
  QTest::qWait(200);
  ASSERT_TRUE(window->grab().save(out + QStringLiteral("/screenshot-loupe-before.png")));
  // The second B undoes the first, which was pressed only for the picture above.
  QTest::keyClick(window->view(), Qt::Key_B);
  window->close();
  // Waits until the form no longer has an inspection window, so the next test opens a new one.
  ASSERT_TRUE(QTest::qWaitFor([] { return loupeWindowOf(*form_) == nullptr; }, 5000));
}

TEST_F(LoupeXvfbTest, TheCloseBoxClosesTheInspectionWindowAloneAndTheMainWindowTakesItAlong) {
  LoupeWindow* window = open(QPoint(100, 100));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(sendDeleteWindow(window->winId()));
  ASSERT_TRUE(QTest::qWaitFor([] { return loupeWindowOf(*form_) == nullptr; }, 5000));
  EXPECT_TRUE(form_->isVisible());

  window = open(QPoint(100, 100));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(sendDeleteWindow(form_->winId()));
  // Closing only hides the form, which stays allocated until the suite's teardown, so it can still
  // be asked for its inspection window.
  ASSERT_TRUE(QTest::qWaitFor([] { return !form_->isVisible(); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([] { return loupeWindowOf(*form_) == nullptr; }, 5000));
}

}  // namespace
}  // namespace destreak
