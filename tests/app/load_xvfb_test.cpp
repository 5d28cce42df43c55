// The typical run, as a user does it on a real X display: start the program,
// Tab to Load and press Enter, type the path of a sky picture in the dialog,
// confirm, type 2 and 4, Apply, and find the result beside the picture, the
// same bytes as destreak-cli writes for another copy of the picture.
// Also leaves a screenshot of the window with the loaded picture in the
// build folder (docs/screenshot-loaded.png is taken from it).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/app/x11_close.h"
#include "tests/app/xdotool_session.h"

namespace {

using namespace std::chrono_literals;

const QString kBinaryDir = QStringLiteral(DESTREAK_BINARY_DIR);
const QString kProgram = QStringLiteral(DESTREAK_EXE);
const QString kCli = QStringLiteral(DESTREAK_CLI_EXE);
const QString kSky = QStringLiteral(DESTREAK_TEST_DATA_DIR "/sky/tripod_trails_1.bmp");

using destreak::testing::sh;
using destreak::testing::waitForWindow;
using destreak::testing::waitUntil;
using destreak::testing::windowShown;

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(LoadWalkThrough, LoadSkyPictureApplyAndMatchTheCommandLineTool) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X display of tools/with-xvfb";
  ASSERT_TRUE(QFileInfo::exists(kSky)) << kSky.toStdString();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QDir(tmp.path()).mkpath(QStringLiteral("window"));
  QDir(tmp.path()).mkpath(QStringLiteral("cli"));
  const QString picture = tmp.filePath(QStringLiteral("window/trails.bmp"));
  const QString cliPicture = tmp.filePath(QStringLiteral("cli/trails.bmp"));
  ASSERT_TRUE(QFile::copy(kSky, picture));
  ASSERT_TRUE(QFile::copy(kSky, cliPicture));

  // A home of its own: the program keeps no settings, so after the dialog
  // was used and the window closed it must still be empty.
  const QString home = tmp.filePath(QStringLiteral("home"));
  QDir(tmp.path()).mkpath(QStringLiteral("home"));
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(tmp.path());
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(kProgram, {});
  ASSERT_TRUE(app.waitForStarted(10000));
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.terminate();
      if (!p.waitForFinished(5000)) p.kill();
      p.waitForFinished(5000);
    }
  } stop{app};
  const qint64 pid = app.processId();

  const QString window = waitForWindow(pid, QStringLiteral("^Destreak"));
  ASSERT_FALSE(window.isEmpty());
  sh(QStringLiteral("xdotool windowfocus --sync %1").arg(window));

  // The focus starts on Apply; Tab goes to Load, Enter presses it.
  sh(QStringLiteral("xdotool key --delay 50 Tab Return"));
  const QString dialog = waitForWindow(pid, QStringLiteral("^Open$"));
  ASSERT_FALSE(dialog.isEmpty());
  sh(QStringLiteral("xdotool windowfocus --sync %1").arg(dialog));
  // The file-name box has the focus; type the path and confirm.
  sh(QStringLiteral("xdotool type --delay 10 '%1'").arg(picture));
  sh(QStringLiteral("xdotool key Return"));
  ASSERT_TRUE(waitUntil([&] { return !windowShown(pid, QStringLiteral("^Open$")); }, 10s))
      << "the dialog did not close";
  EXPECT_FALSE(windowShown(pid, QStringLiteral("^Destreak$"))) << "an error box showed";

  // Give the window a moment to repaint with the picture, then keep a view.
  std::this_thread::sleep_for(500ms);
  sh(QStringLiteral("import -window %1 '%2'").arg(window, kBinaryDir + QStringLiteral("/screenshot-loaded.png")));

  // Back in the window with the focus on Load: X, Y, then round to Apply.
  sh(QStringLiteral("xdotool windowfocus --sync %1").arg(window));
  sh(QStringLiteral("xdotool key --delay 50 Tab 2 Tab 4 Tab Return"));
  const QString result = tmp.filePath(QStringLiteral("window/trailso2_4.bmp"));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(result); }, 60s)) << "no result file";

  QProcess cli;
  cli.setWorkingDirectory(tmp.filePath(QStringLiteral("cli")));
  cli.start(kCli,
            {QStringLiteral("2"), QStringLiteral("4"), cliPicture});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  const QByteArray fromCli = contents(tmp.filePath(QStringLiteral("cli/trailso2_4.bmp")));
  ASSERT_FALSE(fromCli.isEmpty());
  // The window's file is replaced whole, so once it is there it is complete.
  EXPECT_TRUE(contents(result) == fromCli) << "the window's result differs from destreak-cli's";

  // Closed as the window manager's close box does: everything is torn down
  // (the dialog too, which would save its history), and nothing was kept.
  ASSERT_TRUE(sendDeleteWindow(window.toULong()));
  ASSERT_TRUE(app.waitForFinished(10000));
  EXPECT_EQ(app.exitCode(), 0);
  QStringList kept;
  QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) kept << it.next();
  EXPECT_TRUE(kept.isEmpty()) << kept.join(u' ').toStdString();
}

}  // namespace
