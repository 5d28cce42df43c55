// The window program as a real process on the Xvfb display of `make test`
// (no window manager there, so a window's frame is its client area).
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include <memory>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/app/x11_close.h"
#include "ui/main_window.h"

namespace {

const QString kDestreak = QStringLiteral(DESTREAK_BINARY_DIR "/app/destreak");

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The windows of process `pid` whose title matches the extended POSIX
// expression `pattern`.
QString searchWindows(qint64 pid, const QString& pattern) {
  const QStringList args = {QStringLiteral("search"), QStringLiteral("--all"),  QStringLiteral("--onlyvisible"),
                            QStringLiteral("--pid"),  QString::number(pid),     QStringLiteral("--name"),
                            pattern};
  return run(QStringLiteral("xdotool"), args);
}

// The first window of `owner` titled exactly `title`, waiting up to 20 s.
// Other real-window tests may show windows of the same title meanwhile.
QString findWindow(const QString& title, QProcess& owner) {
  // xdotool takes an extended POSIX expression: escape its special characters only.
  QString pattern = QStringLiteral("^");
  for (const QChar c : title) {
    if (QStringLiteral(".[]()*+?{}|^$\\").contains(c)) pattern += u'\\';
    pattern += c;
  }
  pattern += u'$';
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20000 && owner.state() == QProcess::Running) {
    const QString ids = searchWindows(owner.processId(), pattern);
    if (!ids.isEmpty()) return ids.split(u'\n').front();
    QThread::msleep(100);
  }
  return {};
}

// How many pixels of the window above the controls differ from the start-up
// picture (-1: no shot of the window's size), waiting up to 5 s for the
// first paint; the last shot is left at `shotPath`.
int pixelsUnlikeTheStartupPicture(const QString& window, const QString& shotPath) {
  QDir().mkpath(QFileInfo(shotPath).path());
  const QImage sheet = QImage(QStringLiteral(DESTREAK_SOURCE_DIR "/resources/startup.bmp"))
                           .convertToFormat(QImage::Format_RGB32);
  int differing = -1;
  for (int attempt = 0; attempt < 50 && differing != 0; ++attempt) {
    if (attempt > 0) QThread::msleep(100);
    run(QStringLiteral("import"), {QStringLiteral("-window"), window, shotPath});
    const QImage shot = QImage(shotPath).convertToFormat(QImage::Format_RGB32);
    if (shot.size() != QSize(720, 480)) continue;
    differing = 0;
    for (int y = 0; y < 420; ++y)
      for (int x = 0; x < 720; ++x) differing += (shot.pixel(x, y) ^ sheet.pixel(x, y)) & 0xFFFFFF ? 1 : 0;
  }
  return differing;
}

// At a scale of 1.5 the screen shows the start-up picture scaled by Qt: as
// many lit (not black) pixels above the controls as the picture has, times
// the area's 2.25, within a tenth; waits up to 5 s for the first paint.
bool showsTheScaledStartupPicture(const QString& window, const QString& shotPath) {
  const auto lit = [](const QImage& image, int rows) {
    int count = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) != 0;
    return count;
  };
  const QImage sheet = QImage(QStringLiteral(DESTREAK_SOURCE_DIR "/resources/startup.bmp"))
                           .convertToFormat(QImage::Format_RGB32);
  const double want = lit(sheet, 420) * 2.25;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) QThread::msleep(100);
    run(QStringLiteral("import"), {QStringLiteral("-window"), window, shotPath});
    const QImage shot = QImage(shotPath).convertToFormat(QImage::Format_RGB32);
    if (shot.size() == QSize(1080, 720) && std::abs(lit(shot, 630) - want) < want / 10) return true;
  }
  return false;
}

class WindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the X display of tools/with-xvfb";
    process_.setProgram(kDestreak);
    process_.setWorkingDirectory(QDir::tempPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process_.setProcessEnvironment(env);
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  QProcess process_;
};

TEST_F(WindowProcess, OpensAtItsPlaceShowsTheStartupPictureAndClosesWithCodeZero) {
  process_.start();
  ASSERT_TRUE(process_.waitForStarted());
  const QString window = findWindow(destreak::TForm1::titleText(), process_);
  ASSERT_FALSE(window.isEmpty()) << "no window titled " << destreak::TForm1::titleText().toStdString();

  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  for (const char* line : {"Absolute upper-left X:  449", "Absolute upper-left Y:  358", "Width: 720", "Height: 480"}) {
    EXPECT_TRUE(info.contains(QString::fromLatin1(line))) << line << "\n" << info.toStdString();
  }
  // A file-size limit must give a write error, not end the program.
  QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
  ASSERT_TRUE(status.open(QIODevice::ReadOnly));
  const QString ignored = QString::fromLatin1(status.readAll()).section(QStringLiteral("SigIgn:"), 1).section(u'\n', 0, 0);
  EXPECT_TRUE(ignored.trimmed().toULongLong(nullptr, 16) & (1ull << (SIGXFSZ - 1))) << "SigIgn:" << ignored.toStdString();

  const QString icon = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
  EXPECT_TRUE(icon.contains(QStringLiteral("Icon (32 x 32)"))) << "the application icon on the window";

  // The screen shows the start-up picture as its file holds it, wherever no
  // control covers it.
  const QString shotPath = QStringLiteral(DESTREAK_BINARY_DIR "/docs/screenshot-main-window.png");
  EXPECT_EQ(pixelsUnlikeTheStartupPicture(window, shotPath), 0)
      << "pixels above the controls unlike the start-up picture; see " << shotPath.toStdString();

  ASSERT_TRUE(sendDeleteWindow(window.toULong()));
  ASSERT_TRUE(process_.waitForFinished(20000)) << "the window did not close";
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0);
}

TEST_F(WindowProcess, WithoutMemoryForTheWindowShowsTheFailureBoxAndExitsWithOne) {
  // Below the window block (280,000,740 bytes) alone, while Qt itself still
  // starts in far less.
  process_.setChildProcessModifier([] {
    const rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  process_.start();
  ASSERT_TRUE(process_.waitForStarted());
  const QString box = findWindow(QStringLiteral("Erreur d'application"), process_);
  ASSERT_FALSE(box.isEmpty()) << "no failure box";
  EXPECT_TRUE(searchWindows(process_.processId(), QStringLiteral("^Destreak 0\\.2")).isEmpty())
      << "no main window may be shown";

  // OK by the keyboard, as a user would.
  run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
  run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(process_.waitForFinished(20000)) << "the box did not close";
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 1);

  // The box's text, also written to stderr for a terminal.
  const QString err = QString::fromUtf8(process_.readAllStandardError());  // buffered by waitForFinished
  static const QRegularExpression text(QStringLiteral(
      "^Exception EOutOfMemory dans le module destreak à [0-9A-F]{8}\\.\nMémoire insuffisante\\.$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = text.match(err);
  EXPECT_TRUE(match.hasMatch()) << err.toStdString();
  EXPECT_NE(match.captured(0).mid(0, 60).indexOf(QStringLiteral("à 0")), -1)
      << "an offset inside the executable, not an absolute address";
}

// The window follows the desktop's text size as Qt scales it: with
// "Xft.dpi: 144" it is 1.5 times as large, and still opens at its fixed
// place in screen pixels (before, Qt scaled the place too, to 674, 537).
TEST_F(WindowProcess, ScalesWithTheDesktopTextSizeAndKeepsItsPlace) {
  const DisplayResources resources("Xft.dpi:\t144\n");
  ASSERT_TRUE(resources.ok());
  process_.start();
  ASSERT_TRUE(process_.waitForStarted());
  const QString window = findWindow(destreak::TForm1::titleText(), process_);
  ASSERT_FALSE(window.isEmpty());
  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  // 358 has no position in Qt's units at 1.5 (238 gives 357, 239 gives
  // 359): the place is exact all the same.
  for (const char* line : {"Absolute upper-left X:  449", "Absolute upper-left Y:  358", "Width: 1080", "Height: 720"}) {
    EXPECT_TRUE(info.contains(QString::fromLatin1(line))) << line << "\n" << info.toStdString();
  }
  ASSERT_TRUE(sendDeleteWindow(window.toULong()));
  ASSERT_TRUE(process_.waitForFinished(20000));
  EXPECT_EQ(process_.exitCode(), 0);
}

// Short of address space, a start ends in one of two ways: a main window
// that works (it paints, and the close button ends it with 0) or the
// start-up failure box (OK ends it with 1). Before, between about 500 and
// 1000 MB the window opened and then never answered: a paint waited for
// pool threads that could not be started.
// At a display scale of 1.5 Qt's own painting of the controls and of the
// box uses the pool too, so the sweep runs at both scales.
TEST_F(WindowProcess, ShortOfAddressSpaceEitherWorksOrShowsTheFailureBox) {
  for (const char* dpi : {"96", "144"}) {
  std::optional<DisplayResources> resources;
  if (std::string(dpi) != "96") {
    resources.emplace((std::string("Xft.dpi:\t") + dpi + "\n").c_str());
    ASSERT_TRUE(resources->ok());
  }
  int windows = 0, boxes = 0;
  for (int limitMb = 1000; limitMb >= 200; limitMb -= 50) {
    SCOPED_TRACE(std::to_string(limitMb) + " MB at " + dpi + " dpi");
    QProcess process;
    process.setProgram(kDestreak);
    process.setWorkingDirectory(QDir::tempPath());
    process.setProcessEnvironment(process_.processEnvironment());
    process.setChildProcessModifier([limitMb] {
      const rlim_t bytes = static_cast<rlim_t>(limitMb) << 20;
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    });
    QString window, box;
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // A minute: under a loaded parallel run a start has taken over 20 s.
    while (window.isEmpty() && box.isEmpty() && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
      window = searchWindows(process.processId(), QStringLiteral("^Destreak 0\\.2"));
      box = searchWindows(process.processId(), QStringLiteral("^Erreur d'application$"));
      // Waiting on the process, not sleeping: a start that ends is seen at
      // once (a sleeping loop never reaps it and waits out the minute).
      if (window.isEmpty() && box.isEmpty()) process.waitForFinished(100);
    }
    if (!window.isEmpty()) {
      ++windows;
      window = window.split(u'\n').front();
      const QString shot = QDir::tempPath() + QStringLiteral("/destreak-sweep.png");
      if (std::string(dpi) == "96") {
        EXPECT_EQ(pixelsUnlikeTheStartupPicture(window, shot), 0) << "the window does not paint";
      } else {
        EXPECT_TRUE(showsTheScaledStartupPicture(window, shot)) << "the window does not paint";
      }
      EXPECT_TRUE(sendDeleteWindow(window.toULong()));
      EXPECT_TRUE(process.waitForFinished(20000)) << "the window does not answer the close button";
      EXPECT_EQ(process.exitCode(), 0);
    } else if (!box.isEmpty()) {
      ++boxes;
      // The window takes about 400 MB of address space; malloc's spare
      // arenas (64 MB each) must not make a start that fits fail.
      EXPECT_LT(limitMb, 500) << "the failure box where the window fits";
      box = box.split(u'\n').front();
      run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
      run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
      EXPECT_TRUE(process.waitForFinished(20000)) << "the box does not answer OK";
      EXPECT_EQ(process.exitCode(), 1);
    } else {
      ADD_FAILURE() << "neither a window nor the failure box; "
                    << (process.state() == QProcess::Running ? "still running" : "ended with ")
                    << process.exitCode() << ": " << process.readAllStandardError().toStdString()
                    << "\nits windows: "
                    << run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                      QString::number(process.processId())})
                           .toStdString();
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }
  // The sweep crosses the limit: windows above it, boxes below.
  EXPECT_GT(windows, 0) << dpi;
  EXPECT_GT(boxes, 0) << dpi;
  }
}

TEST(WindowCaption, ReachesTheDisplayWhileTheCallerKeepsTheLoopWaiting) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the X display of tools/with-xvfb";
  // This test needs the real display whatever the test runner chose.
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "destreak";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::unique_ptr<destreak::TForm1> form(new destreak::TForm1);
  form->show();
  QString window;
  QElapsedTimer clock;
  clock.start();
  while (window.isEmpty() && clock.elapsed() < 20000) {
    QApplication::processEvents();
    window = searchWindows(QCoreApplication::applicationPid(), QStringLiteral("^Destreak 0\\.2"));
  }
  ASSERT_FALSE(window.isEmpty());
  QApplication::processEvents();

  // From here on the loop does not run, as during Apply.
  for (const QString& caption : {QStringLiteral("Quantization 42%"), QStringLiteral("Computing 7%"),
                                 destreak::TForm1::titleText()}) {
    form->setCaption(caption);
    QString shown;
    for (int attempt = 0; attempt < 20 && shown != caption; ++attempt) {
      if (attempt > 0) QThread::msleep(50);
      shown = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
    }
    EXPECT_EQ(shown, caption);
  }
}

}  // namespace
