// Runs the real destreak-cli in a folder and collects what it said.
#pragma once

#include <string>
#include <vector>

#include <sys/resource.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace destreak::testing {

struct CliResult {
  int exitCode = -1;  // -2 when it crashed, -1 when it did not finish
  std::string out, err;
};

// `fileSizeLimit` (bytes, 0 for none) stands for a full disk.
inline CliResult runCli(const std::vector<std::string>& args, const QString& cwd, rlim_t fileSizeLimit = 0) {
  QProcess process;
  process.setProgram(QStringLiteral(DESTREAK_BINARY_DIR "/app/destreak-cli"));
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  process.setArguments(list);
  process.setWorkingDirectory(cwd);
  if (fileSizeLimit != 0) {
    process.setChildProcessModifier([fileSizeLimit] {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
  }
  process.start();
  if (!process.waitForFinished(120000)) return {};
  CliResult r;
  r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  r.out = process.readAllStandardOutput().toStdString();
  r.err = process.readAllStandardError().toStdString();
  return r;
}

}  // namespace destreak::testing
