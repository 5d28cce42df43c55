/*
 * Runs shell and xdotool commands as blocking child processes: sh turns trouble into a test
 * failure and waitForWindow builds on it, while windowShown starts xdotool itself and only answers
 * yes or no.
 */
#include "tests/app/xdotool_session.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace destreak::testing {

QString sh(const QString& command, int timeoutMs) {
  QProcess process;
  process.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
  const bool finished = process.waitForFinished(timeoutMs);
  if (!finished) process.kill();
  // EXPECT lets the function go on, so after a failure the caller still gets whatever was printed.
  EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
      << command.toStdString() << "\n" << process.readAllStandardError().toStdString();
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString waitForWindow(qint64 pid, const QString& name) {
  // The name lands inside single quotes, so it must not contain one itself.
  return sh(QStringLiteral("timeout 30 xdotool search --all --sync --onlyvisible --pid %1 --name '%2' | head -1")
                .arg(pid)
                .arg(name))
      .section('\n', 0, 0);
}

bool windowShown(qint64 pid, const QString& name) {
  QProcess process;
  // No shell here, so the name needs no quoting.
  process.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(pid), QStringLiteral("--name"), name});
  process.waitForFinished(10000);
  return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace destreak::testing
