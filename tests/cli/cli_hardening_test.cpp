// destreak-cli against hostile folders, odd files and interruptions: what it
// writes, what it leaves alone and how it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using testing::Pixels;
using testing::runCli;

const char* const kCli = testing::kCliPath;

Pixels smallField() {
  Pixels p{40, 30, {}};
  std::uint32_t seed = 777;
  for (int i = 0; i < p.width * p.height; ++i) {
    seed = seed * 1103515245u + 12345u;
    p.words.push_back(static_cast<std::int32_t>(((seed >> 16) & 0xFF) * 0x010101));
  }
  return p;
}

// A full-size 7000 x 5000 24-bit sky (105 MB), written row by row: dark
// noise with a streaked star every 100 pixels.
void writeLargeSky(const std::string& path) {
  constexpr int kW = 7000, kH = 5000;
  constexpr std::uint32_t kStride = kW * 3 + (4 - kW * 3 % 4) % 4;
  std::string header = "BM";
  testing::put32(header, 54 + kStride * kH);
  testing::put32(header, 0);
  testing::put32(header, 54);
  testing::put32(header, 40);
  testing::put32(header, kW);
  testing::put32(header, kH);
  testing::put16(header, 1);
  testing::put16(header, 24);
  for (int i = 0; i < 6; ++i) testing::put32(header, 0);
  std::ofstream out(path, std::ios::binary);
  out << header;
  std::string row(kStride, '\0');
  std::uint32_t seed = 99;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool star = (x % 100) < 6 && (y % 100) < 3;
      const char v = static_cast<char>(star ? 250 : (seed >> 27));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
    out.write(row.data(), kStride);
  }
}

// Whether the process has a file open in `dir` other than `except`: the
// result on its way (an unnamed file shows as "dir/#123 (deleted)").
bool writesInto(pid_t pid, const std::string& dir, const std::string& except) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir + "/", 0) == 0 && target != except) return true;
  }
  return false;
}

// Runs destreak-cli in `cwd` as its own process and gives its exit code
// (-1 when it died of a signal), standard error and peak memory.
struct Measured {
  int exitCode = -1;
  std::string err;
  long peakKiB = 0;
};
Measured runMeasured(const std::vector<std::string>& args, const std::string& cwd) {
  int errPipe[2];
  if (::pipe(errPipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(kCli)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kCli, argv.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  Measured m;
  char buf[4096];
  for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0;) m.err.append(buf, static_cast<std::size_t>(n));
  ::close(errPipe[0]);
  int status = 0;
  rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.peakKiB = usage.ru_maxrss;
  return m;
}

using CliHardening = testing::CliFolderTest;

// In a shared folder another user may plant the result's name as a link to
// a file of the victim's, or to the source itself; neither may change.
TEST_F(CliHardening, ALinkPlantedAtTheResultNameIsReplacedOrRefusedNeverFollowed) {
  const std::string source = testing::bmp24(smallField());
  testing::writeFile(path("m42.bmp"), source);
  testing::writeFile(path("thesis.txt"), "years of work");
  fs::create_symlink(path("thesis.txt"), path("m42o2_4.bmp"));
  testing::CliResult r = runCli({"2", "4", "m42.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testing::readFile(path("thesis.txt")), "years of work");
  EXPECT_FALSE(fs::is_symlink(path("m42o2_4.bmp")));
  EXPECT_EQ(testing::readBmp24(testing::readFile(path("m42o2_4.bmp"))).width, 40);

  fs::create_symlink("m42.bmp", path("m42o5_3.bmp"));
  r = runCli({"5", "3", "m42.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "m42.bmp: The result " + path("m42o5_3.bmp") + " would replace the picture it is made from (" +
                       path("m42.bmp") + "), so nothing was written.\n");
  EXPECT_EQ(testing::readFile(path("m42.bmp")), source);
  EXPECT_TRUE(fs::is_symlink(path("m42o5_3.bmp")));
}

// A stop signal or SIGKILL while a full-size result is written: the folder
// then holds the source and either the earlier result, intact, or the
// complete new one; no temporary file, named or not.
TEST_F(CliHardening, InterruptedSaveLeavesTheEarlierResultOrTheCompleteNewOne) {
  const std::string source = path("sky.bmp"), result = path("skyo2_4.bmp");
  writeLargeSky(source);
  ASSERT_EQ(runCli({"2", "4", "sky.bmp"}, cwd()).exitCode, 0);
  const std::string complete = testing::readFile(result);
  const std::string earlier = "an earlier result";

  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    testing::writeFile(result, earlier);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(kCli, kCli, "2", "4", source.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait for the result file to be open, then stop the program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool caught = false;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;  // finished first
      caught = writesInto(child, dir_.path().toStdString(), source);
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (caught) ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (caught) {
      EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal : WEXITSTATUS(status) == 0)
          << "signal " << signal << ": the program ends as that signal ends it";
    } else {
      ADD_FAILURE() << "signal " << signal << ": the save was never seen";
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"sky.bmp", "skyo2_4.bmp"}))
        << "signal " << signal;
    const std::string now = testing::readFile(result);
    EXPECT_TRUE(now == earlier || now == complete) << "signal " << signal << ": " << now.size() << " bytes";
  }
}

// A FIFO named like a picture would block open() until some writer came;
// it, a folder and a device fail at once, and the batch goes on.
TEST_F(CliHardening, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo(path("p.bmp").c_str(), 0644), 0);
  fs::create_directory(path("d.bmp"));
  fs::create_symlink("/dev/zero", path("z.bmp"));
  testing::writeFile(path("good.bmp"), testing::bmp24(smallField()));
  const std::vector<std::string> odd = {"p.bmp", "d.bmp", "z.bmp"};

  std::vector<std::string> args = {"2", "4"};
  args.insert(args.end(), odd.begin(), odd.end());
  args.push_back("good.bmp");
  testing::CliResult r = runCli(args, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, path("goodo2_4.bmp") + "\n");
  std::string want;
  for (const std::string& name : odd) want += name + ": Cannot open the file " + path(name) + ".\n";
  EXPECT_EQ(r.err, want);

  args = {"--estimate"};
  args.insert(args.end(), odd.begin(), odd.end());
  r = runCli(args, cwd());
  EXPECT_EQ(r.exitCode, 1);
  want.clear();
  for (const std::string& name : odd) want += name + ": Cannot open the file " + path(name) + ".\n";
  EXPECT_EQ(r.err, want);
}

// `*.bmp` in a folder holding m42.bmp and an unrelated m42o2_4.bmp: m42's
// result would replace the other picture before it is read. That result
// fails; the other picture is filtered as it was.
TEST_F(CliHardening, ABatchNeverWritesOverAnInputItHasStillToRead) {
  const std::string m42 = testing::bmp24(smallField());
  Pixels otherPixels = smallField();
  std::reverse(otherPixels.words.begin(), otherPixels.words.end());
  const std::string other = testing::bmp24(otherPixels);
  testing::writeFile(path("m42.bmp"), m42);
  testing::writeFile(path("m42o2_4.bmp"), other);
  fs::create_hard_link(path("m42o2_4.bmp"), path("same.bmp"));

  testing::CliResult r = runCli({"2", "4", "m42.bmp", "m42o2_4.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, path("m42o2_4o2_4.bmp") + "\n");
  EXPECT_EQ(r.err, "m42.bmp: The result " + path("m42o2_4.bmp") +
                       " would replace m42o2_4.bmp, which this run has still to read, so nothing was written.\n");
  EXPECT_TRUE(testing::readFile(path("m42o2_4.bmp")) == other);

  // The same file under another name (a hard link) is the same input.
  r = runCli({"2", "4", "m42.bmp", "same.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("m42.bmp: The result " + path("m42o2_4.bmp") + " would replace same.bmp,"), std::string::npos)
      << r.err;
  EXPECT_TRUE(testing::readFile(path("m42o2_4.bmp")) == other);

  // A name that does not exist yet would be read back as the result.
  r = runCli({"5", "3", "m42.bmp", "m42o5_3.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("m42.bmp: The result " + path("m42o5_3.bmp") + " would replace m42o5_3.bmp,"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("m42o5_3.bmp")));

  // Once read, an input may be replaced: m42o2_4.bmp comes first here.
  r = runCli({"2", "4", "m42o2_4.bmp", "m42.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, path("m42o2_4o2_4.bmp") + "\n" + path("m42o2_4.bmp") + "\n");
  EXPECT_TRUE(testing::readFile(path("m42.bmp")) == m42);
  EXPECT_FALSE(testing::readFile(path("m42o2_4.bmp")) == other);
}

// Two inputs with one result name (two folders' m42.bmp into one
// --output-dir, or m42.bmp and m42.BMP side by side, named another way):
// the first input's
// result stays, the second is refused, on the banded path and on the
// planes path (--repeat 2). The same input named twice is no clash.
TEST_F(CliHardening, TwoInputsNeverShareOneResult) {
  Pixels otherPixels = smallField();
  std::reverse(otherPixels.words.begin(), otherPixels.words.end());
  for (const char* folder : {"a", "b", "out", "alone"}) fs::create_directory(path(folder));
  testing::writeFile(path("a/m42.bmp"), testing::bmp24(smallField()));
  testing::writeFile(path("b/m42.bmp"), testing::bmp24(otherPixels));
  testing::writeFile(path("a/m42.BMP"), testing::bmp24(otherPixels));
  struct Case {
    std::vector<std::string> options, inputs;
    std::string result, clash;  // clash: the result as the second input names it
  };
  const std::vector<Case> cases = {
      {{"-o", "out"}, {"a/m42.bmp", "b/m42.bmp"}, "out/m42o2_4.bmp", "out/m42o2_4.bmp"},
      {{"-o", "out", "--repeat", "2"}, {"a/m42.bmp", "b/m42.bmp"}, "out/m42o2_4.bmp", "out/m42o2_4.bmp"},
      {{}, {"a/m42.bmp", "b/../a/m42.BMP"}, "a/m42o2_4.bmp", "b/../a/m42o2_4.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs[1] + (c.options.size() > 2 ? " --repeat 2" : ""));
    fs::remove(path(c.result));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"2", "4"});
    std::vector<std::string> alone = args;
    alone.insert(alone.end(), {"-o", "alone", c.inputs[0]});
    ASSERT_EQ(runCli(alone, cwd()).exitCode, 0);
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const testing::CliResult r = runCli(args, cwd());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, path(c.result) + "\n");
    EXPECT_EQ(r.err, c.inputs[1] + ": The result " + path(c.clash) + " is also the result of " + c.inputs[0] +
                         " in this run, so nothing was written.\n");
    EXPECT_TRUE(testing::readFile(path(c.result)) == testing::readFile(path("alone/m42o2_4.bmp")));
  }

  const testing::CliResult twice = runCli({"-o", "out", "2", "4", "a/m42.bmp", "a/m42.bmp"}, cwd());
  EXPECT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_EQ(twice.out, path("out/m42o2_4.bmp") + "\n" + path("out/m42o2_4.bmp") + "\n");
}

// The printed result paths are what a script acts on: a standard output
// that is closed or full fails the run, once every file is done.
TEST_F(CliHardening, AStandardOutputThatCannotBeWrittenGivesExitStatus1) {
  testing::writeFile(path("a.bmp"), testing::bmp24(smallField()));
  for (const char* redirect : {">&-", ">/dev/full"}) {
    fs::remove(path("ao2_4.bmp"));
    QProcess shell;
    shell.setWorkingDirectory(cwd());
    shell.start("/bin/sh", {"-c", QStringLiteral("exec \"%1\" 2 4 a.bmp %2").arg(kCli, redirect)});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 1) << redirect;
    EXPECT_EQ(shell.readAllStandardError().toStdString(), "destreak-cli: could not write the standard output\n")
        << redirect;
    EXPECT_TRUE(fs::exists(path("ao2_4.bmp"))) << redirect << ": the file was still processed";
  }
}

// A pipe whose reader has gone (`destreak-cli ... | head -1`) is the same
// failure, not a signal that ends the batch half-way.
TEST_F(CliHardening, APipeClosedByItsReaderStillHasEveryFileProcessed) {
  testing::writeFile(path("a.bmp"), testing::bmp24(smallField()));
  testing::writeFile(path("b.bmp"), testing::bmp24(smallField()));
  QProcess shell;
  shell.setWorkingDirectory(cwd());
  // The reader ends before the first path is printed.
  shell.start("/bin/sh", {"-c", QStringLiteral("{ \"%1\" -q 2 4 a.bmp b.bmp; echo $? >status; } | head -c 0").arg(kCli)});
  ASSERT_TRUE(shell.waitForFinished(60000));
  EXPECT_EQ(testing::readFile(path("status")), "1\n");
  EXPECT_TRUE(fs::exists(path("ao2_4.bmp")));
  EXPECT_TRUE(fs::exists(path("bo2_4.bmp")));
}

// A small file claiming a huge picture is refused from its headers: the
// pixel memory it claims is never taken (the time it takes is in the note).
TEST_F(CliHardening, AHugeClaimIsRefusedFromTheHeaderAlone) {
  testing::writeFile(path("rle.bmp"), testing::rle8Claiming(8192, 32768));
  testing::writeFile(path("bits.bmp"), testing::oneBitClaiming(1048576, 8192));
  ASSERT_LT(fs::file_size(path("rle.bmp")), 2'300'000u);
  ASSERT_EQ(fs::file_size(path("bits.bmp")), 62u);
  struct Case {
    std::vector<std::string> args;
    std::string size;
  };
  for (const Case& c : {Case{{"2", "4", "rle.bmp"}, "8192 x 32768"}, Case{{"--estimate", "rle.bmp"}, "8192 x 32768"},
                        Case{{"--estimate", "bits.bmp"}, "1048576 x 8192"},
                        Case{{"--auto", "bits.bmp"}, "1048576 x 8192"}}) {
    const Measured m = runMeasured(c.args, dir_.path().toStdString());
    const std::string& file = c.args.back();
    EXPECT_EQ(m.exitCode, 1) << c.args[0];
    EXPECT_EQ(m.err, file + ": The picture is " + c.size +
                         " pixels; Destreak can filter pictures of at most 7000 x 5000 pixels.\n");
    EXPECT_LT(m.peakKiB, 100 * 1024) << c.args[0] << " " << file;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"bits.bmp", "rle.bmp"}));
}

// Under a real thread limit (RLIMIT_NPROC, as an ordinary user: root is
// exempt) of 1, 2 and 4 tasks in all, Apply, --estimate and --auto --report
// give what they give without one: no abort, no error. A user id of this
// run's own keeps other processes from counting against the limit.
TEST_F(CliHardening, AThreadLimitGivesTheSameResultsAsNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs util-linux";
  fs::permissions(dir_.path().toStdString(), fs::perms::all);
  for (const char* name : {"tripod_trails_1.bmp", "allsky_svalbard.bmp"}) {
    fs::copy_file(fs::path(DESTREAK_TEST_DATA_DIR) / "sky" / name, path(name));
  }
  const std::string uid = std::to_string(50000 + ::getpid() % 10000);
  // The output, the exit status and the bytes of every result.
  auto run = [&](const std::string& nproc, const std::vector<std::string>& args) {
    QStringList list;
    if (!nproc.empty()) list << QString::fromStdString("--nproc=" + nproc + ":" + nproc);
    list << "/usr/bin/setpriv" << QString::fromStdString("--reuid=" + uid) << QString::fromStdString("--regid=" + uid)
         << "--clear-groups" << kCli;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcess process;
    process.setWorkingDirectory(cwd());
    process.start(nproc.empty() ? "/usr/bin/env" : "/usr/bin/prlimit", list);
    process.waitForFinished(120000);
    std::string seen = "exit " + std::to_string(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1) +
                       "\n" + process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
    for (const auto& e : fs::directory_iterator(dir_.path().toStdString())) {
      const std::string name = e.path().filename().string();
      if (name.find("o2_4") != std::string::npos || name.find("o2_0") != std::string::npos) {
        seen += name + " " + std::to_string(std::hash<std::string>{}(testing::readFile(e.path().string()))) + "\n";
        fs::remove(e.path());
      }
    }
    return seen;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"2", "4", "tripod_trails_1.bmp", "allsky_svalbard.bmp"},
      {"--estimate", "tripod_trails_1.bmp", "allsky_svalbard.bmp"},
      {"--auto", "--report", "tripod_trails_1.bmp"}};
  for (const auto& args : commands) {
    const std::string free = run("", args);
    EXPECT_EQ(free.rfind("exit 0\n", 0), 0u) << free;
    for (const char* nproc : {"1", "2", "4"}) EXPECT_EQ(run(nproc, args), free) << "--nproc=" << nproc << " " << args[0];
  }
}

}  // namespace
}  // namespace destreak
