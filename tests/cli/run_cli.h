// Runs the real destreak-cli in a folder and collects what it said.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace destreak::testing {

inline constexpr char kCliPath[] = DESTREAK_BINARY_DIR "/app/destreak-cli";

struct CliResult {
  int exitCode = -1;  // -2 when it crashed, -1 when it did not finish
  std::string out, err;
};

// A limit the child is started under (setrlimit's resource and value).
struct ResourceLimit {
  int resource;
  rlim_t value;
};

// Runs destreak-cli with `args` under `limits`, through `launcher` (a
// program and its own arguments, such as a tracer) when one is given.
inline CliResult runCli(const std::vector<std::string>& args, const QString& cwd,
                        const std::vector<ResourceLimit>& limits, const std::vector<std::string>& launcher = {}) {
  QProcess process;
  QStringList list;
  for (std::size_t i = 1; i < launcher.size(); ++i) list << QString::fromStdString(launcher[i]);
  if (!launcher.empty()) list << QString::fromUtf8(kCliPath);
  for (const auto& a : args) list << QString::fromStdString(a);
  process.setProgram(launcher.empty() ? QString::fromUtf8(kCliPath) : QString::fromStdString(launcher[0]));
  process.setArguments(list);
  process.setWorkingDirectory(cwd);
  if (!limits.empty()) {
    process.setChildProcessModifier([limits] {
      for (const ResourceLimit& l : limits) {
        const rlimit limit{l.value, l.value};
        setrlimit(l.resource, &limit);
      }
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

// `fileSizeLimit` (bytes, 0 for none) stands for a full disk.
inline CliResult runCli(const std::vector<std::string>& args, const QString& cwd, rlim_t fileSizeLimit = 0) {
  std::vector<ResourceLimit> limits;
  if (fileSizeLimit != 0) limits.push_back({RLIMIT_FSIZE, fileSizeLimit});
  return runCli(args, cwd, limits);
}

// Each test in a new empty folder of its own, where destreak-cli runs.
class CliFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  QString cwd() const { return dir_.path(); }
  // What the folder holds, by name, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path().toStdString()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  QTemporaryDir dir_;
};

}  // namespace destreak::testing
