// Input held during a long Apply on the real display reaches the modal loop
// that the replayed input opens: a click on Load during the run opens the
// dialog afterwards, and the name typed and the Enter pressed after the
// click go into that dialog; an Enter pressed during a run that fails
// dismisses the error box instead of starting a second run.
// Apply on the largest picture takes a fraction of a second, too short to
// click and type into reliably; so the program is stopped while the press
// on Apply and the input that follows it are queued, and then let go: it
// reads them all at once, the run starts on the first and holds the rest.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/app/xdotool_session.h"
#include "ui/main_window.h"

namespace destreak {
namespace {

using namespace std::chrono_literals;
using testing::sh;
using testing::waitForWindow;
using testing::waitUntil;
using testing::windowShown;

const QString kProgram = QStringLiteral(DESTREAK_EXE);
const QString kRecorder = QStringLiteral(TITLE_RECORDER_EXE);
const QString kShot = QStringLiteral(DESTREAK_BINARY_DIR "/held-input-dialog.png");
const std::string kSky = DESTREAK_TEST_DATA_DIR "/sky/";

// A real trailed sky repeated over the largest picture the window takes
// (7000 x 5000), so that a run outlasts the handling of the input queued
// behind its start.
void writeLargeSky(const QString& path) {
  const QImage tile = QImage(QString::fromStdString(kSky + "tripod_trails_1.bmp")).convertToFormat(QImage::Format_RGB888);
  ASSERT_FALSE(tile.isNull());
  QImage sky(7000, 5000, QImage::Format_RGB888);
  const qsizetype rowBytes = qsizetype{sky.width()} * 3, tileRowBytes = qsizetype{tile.width()} * 3;
  for (int y = 0; y < sky.height(); ++y) {
    const uchar* from = tile.constScanLine(y % tile.height());
    uchar* to = sky.scanLine(y);
    for (qsizetype x = 0; x < rowBytes; x += tileRowBytes) std::memcpy(to + x, from, std::min(tileRowBytes, rowBytes - x));
  }
  ASSERT_TRUE(sky.save(path, "BMP"));
}

class HeldInputWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the X display of tools/with-xvfb";
    ASSERT_TRUE(tmp_.isValid());
    writeLargeSky(path("sky.bmp"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kSky + "tripod_trails_2.bmp"), path("small.bmp")));

    recorder_.start(kRecorder, {});
    ASSERT_TRUE(recorder_.waitForStarted(10000));
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
      recorder_.waitForReadyRead(50);
      said += recorder_.readAllStandardError();
      return said.contains("ready");
    }, 10s)) << said.toStdString();

    QDir(tmp_.path()).mkpath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("home/.config"));
    app_.setProcessEnvironment(env);
    app_.setWorkingDirectory(tmp_.path());
    app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app_.start(kProgram, {});
    ASSERT_TRUE(app_.waitForStarted(10000));
    window_ = waitForWindow(app_.processId(), QStringLiteral("^Destreak "));
    ASSERT_FALSE(window_.isEmpty());
    sh(QStringLiteral("xdotool windowfocus --sync %1").arg(window_));

    // Load the large sky through the dialog, then the step; the focus ends
    // on Apply.
    sh(QStringLiteral("xdotool key --delay 50 Tab Return"));
    const QString dialog = waitForWindow(app_.processId(), QStringLiteral("^Open$"));
    ASSERT_FALSE(dialog.isEmpty());
    sh(QStringLiteral("xdotool windowfocus --sync %1").arg(dialog));
    sh(QStringLiteral("xdotool type --delay 10 '%1'").arg(path("sky.bmp")));
    sh(QStringLiteral("xdotool key Return"));
    ASSERT_TRUE(waitUntil([&] { return !windowShown(app_.processId(), QStringLiteral("^Open$")); }, 20s));
    sh(QStringLiteral("xdotool windowfocus --sync %1").arg(window_));
    sh(QStringLiteral("xdotool key --delay 50 Tab 8 Tab 0 Tab"));
  }
  void TearDown() override {
    for (QProcess* p : {&app_, &recorder_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
  }

  QString path(const char* name) const { return tmp_.filePath(QString::fromLatin1(name)); }
  // Presses Enter on Apply, then does `input`, all while the program is
  // stopped: it takes them as input that came during the run.
  void applyAndThen(const QString& input) {
    ASSERT_EQ(::kill(static_cast<pid_t>(app_.processId()), SIGSTOP), 0);
    sh(QStringLiteral("xdotool key Return"));
    sh(input);
    ASSERT_EQ(::kill(static_cast<pid_t>(app_.processId()), SIGCONT), 0);
  }
  bool resting() const {
    return sh(QStringLiteral("xdotool getwindowname %1").arg(window_)) == TForm1::titleText();
  }
  // The titles the server was asked for so far, one "window<TAB>title" a line.
  QStringList titles() {
    recorder_.waitForReadyRead(20);
    recorded_ += QString::fromUtf8(recorder_.readAllStandardOutput());
    return recorded_.split(u'\n', Qt::SkipEmptyParts);
  }
  int runsStarted() {
    const QString mine = QStringLiteral("0x%1\tQuantization 0%").arg(window_.toULong(), 0, 16);
    return static_cast<int>(titles().count(mine));
  }

  QTemporaryDir tmp_{QDir::tempPath() + QStringLiteral("/held-input-XXXXXX")};
  QProcess recorder_, app_;
  QString window_, recorded_;
};

TEST_F(HeldInputWindow, TheDialogOpenedByAHeldClickTakesTheNameAndEnterTypedAfterIt) {
  // Load sits at 8, 440 (65 x 33) in the window.
  applyAndThen(QStringLiteral("xdotool mousemove --window %1 40 456 click 1 type small.bmp; xdotool key Return").arg(window_));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path("skyo8_0.bmp")); }, 60s)) << "no result of the run";
  ASSERT_TRUE(waitUntil([&] { return resting(); }, 20s));
  // The dialog opens after the run and closes on the held Enter, by itself.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(waitUntil([&] { return !windowShown(app_.processId(), QStringLiteral("^Open$")); }, 10s))
      << "the dialog is still open: the name and Enter did not reach it; see "
      << (sh(QStringLiteral("import -window root '%1'").arg(kShot)), kShot.toStdString());
  EXPECT_FALSE(windowShown(app_.processId(), QStringLiteral("^Destreak$"))) << "an error box showed";

  // The dialog loaded small.bmp: the next Apply writes beside it, with the
  // step the boxes still hold. Load has the focus; Apply is three Tabs on.
  sh(QStringLiteral("xdotool windowfocus --sync %1").arg(window_));
  sh(QStringLiteral("xdotool key --delay 50 Tab Tab Tab Return"));
  EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(path("smallo8_0.bmp")); }, 30s))
      << "no smallo8_0.bmp: the dialog did not load what was typed into it";
  EXPECT_EQ(runsStarted(), 2);
}

TEST_F(HeldInputWindow, AnEnterDuringAFailingRunDismissesTheErrorBoxAndStartsNoSecondRun) {
  // A folder where the result would go: the run filters the picture, then
  // fails to create the file (also for root).
  ASSERT_TRUE(QDir(tmp_.path()).mkdir(QStringLiteral("skyo8_0.bmp")));
  applyAndThen(QStringLiteral("xdotool key Return"));

  // The box (titled after the program) shows once the run has failed...
  ASSERT_TRUE(waitUntil([&] { return !titles().filter(QRegularExpression(QStringLiteral("\tDestreak$"))).isEmpty(); }, 60s))
      << "no error box";
  // ...and the held Enter closes it.
  EXPECT_TRUE(waitUntil([&] { return !windowShown(app_.processId(), QStringLiteral("^Destreak$")); }, 10s))
      << "the error box stays open: the Enter did not reach it";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(runsStarted(), 1) << "the Enter started another run";
  EXPECT_FALSE(windowShown(app_.processId(), QStringLiteral("^Destreak$")));
}

}  // namespace
}  // namespace destreak
