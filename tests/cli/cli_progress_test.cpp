// destreak-cli's progress bar on a real terminal: a pseudo-terminal of a
// given width stands for the user's window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <QTemporaryDir>

namespace destreak {
namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  int exitCode = -1;
  std::string terminal;  // everything written to the terminal
};

// Runs destreak-cli with its standard error on a terminal `columns` wide
// and its standard output on /dev/null, as `destreak-cli ... 2>tty >/dev/null`.
TerminalRun runOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  const std::string program = DESTREAK_BINARY_DIR "/app/destreak-cli";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    close(master);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  TerminalRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed its side
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return run;
}

// Characters on the screen: UTF-8 sequences count once.
int columnsOf(const std::string& text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Each redraw starts at the left margin and wipes the line: "\r\033[K".
std::vector<std::string> redraws(const std::string& terminal) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = terminal.find("\r\033[K", at)) != std::string::npos) {
    at += 4;
    const std::size_t end = terminal.find('\r', at);
    lines.push_back(terminal.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return lines;
}

class CliProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // A real sky picture at a path of 150 characters, one folder of it in
    // accented letters so that a cut inside a character would show.
    std::string folder = dir_.path().toStdString() + "/";
    folder += std::string(40, 'd') + "/" + std::string("\u00e9toiles") + "-" + std::string(30, 'e') + "/";
    fs::create_directories(folder);
    const std::string name = "tripod_trails_2.bmp";
    std::string path = folder;
    while (columnsOf(path) + static_cast<int>(name.size()) < 150) path += "x";
    path += name;
    ASSERT_EQ(columnsOf(path), 150);
    fs::copy_file(DESTREAK_TEST_DATA_DIR "/sky/tripod_trails_2.bmp", path);
    picture_ = path;
  }
  QTemporaryDir dir_;
  std::string picture_;
};

// At every redraw the bar fits the terminal's width less one column (so it
// never wraps) and stays on its line; a path too long for it is shortened
// in the middle, its end (the file's name) kept.
TEST_F(CliProgressTest, TheBarFitsTheTerminalAtEveryRedraw) {
  for (const unsigned short columns : {80, 50, 20}) {
    const TerminalRun run = runOnTerminal({"2", "4", picture_}, columns);
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_EQ(run.terminal.find('\n'), std::string::npos) << "one line only";
    const std::vector<std::string> lines = redraws(run.terminal);
    ASSERT_GE(lines.size(), 3u) << run.terminal;
    EXPECT_EQ(lines.back(), "") << "the line is wiped at the end";
    bool sawComputing = false;
    for (const std::string& line : lines) {
      EXPECT_LE(columnsOf(line), columns - 1) << columns << " columns: " << line;
      sawComputing = sawComputing || line.find("Computing") != std::string::npos;
      if (columns >= 50 && !line.empty()) {
        EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(columns >= 80 ? "xtripod_trails_2.bmp" : "_2.bmp")) << line;
        EXPECT_EQ(columnsOf(line), columns - 1) << "as much of the path as fits: " << line;
      }
    }
    EXPECT_TRUE(sawComputing) << run.terminal;
  }
}

// --auto's bar says what comes before the passes: the measuring of the
// stars, then the trials of the candidate steps, then the passes.
TEST_F(CliProgressTest, AutoShowsMeasuringThenTrialsThenThePasses) {
  const TerminalRun run = runOnTerminal({"--auto", "--output-dir", dir_.path().toStdString(), picture_}, 80);
  ASSERT_EQ(run.exitCode, 0) << run.terminal;
  std::vector<std::string> order;
  for (const std::string& line : redraws(run.terminal)) {
    for (const char* word : {"Measuring", "Trials", "Quantization", "Computing"}) {
      if (line.find(word) != std::string::npos && (order.empty() || order.back() != word)) order.emplace_back(word);
    }
  }
  const std::vector<std::string> expected{"Measuring", "Trials", "Quantization", "Computing"};
  EXPECT_EQ(order, expected) << run.terminal;
}

TEST_F(CliProgressTest, QuietDrawsNothing) {
  for (const char* quiet : {"-q", "--quiet"}) {
    const TerminalRun run = runOnTerminal({quiet, "2", "4", picture_}, 80);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.terminal, "") << quiet;
  }
}

}  // namespace
}  // namespace destreak
