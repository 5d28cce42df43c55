// destreak-cli against hostile folders, odd files and interruptions: what it
// writes, what it leaves alone and how it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using testing::Pixels;
using testing::runCli;

const char* const kCli = DESTREAK_BINARY_DIR "/app/destreak-cli";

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

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

class CliHardening : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  QString cwd() const { return dir_.path(); }
  QTemporaryDir dir_;
};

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
    EXPECT_EQ(entriesOf(dir_.path().toStdString()), (std::vector<std::string>{"sky.bmp", "skyo2_4.bmp"}))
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
  for (const std::string& name : odd) want += name + ": Impossible d'ouvrir le fichier " + path(name) + ".\n";
  EXPECT_EQ(r.err, want);

  args = {"--estimate"};
  args.insert(args.end(), odd.begin(), odd.end());
  r = runCli(args, cwd());
  EXPECT_EQ(r.exitCode, 1);
  want.clear();
  for (const std::string& name : odd) want += name + ": Impossible d'ouvrir le fichier " + name + ".\n";
  EXPECT_EQ(r.err, want);
}

}  // namespace
}  // namespace destreak
