#include "platform/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/bmp_writer.h"
#include "platform/errors.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A picture a little over 8 KB, so that a small file-size limit cuts it.
Bitmap testPicture() {
  Bitmap b(50, 60, PixelFormat{});
  for (std::int32_t y = 0; y < 60; ++y) {
    for (std::int32_t x = 0; x < 50; ++x) b.setPixel(x, y, x * 5 | y << 8 | (x ^ y) << 16);
  }
  return b;
}

std::vector<std::uint8_t> encoded(const Bitmap& b) {
  std::vector<std::uint8_t> out;
  writeBmp(b, out);
  return out;
}

class AtomicSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "destreak-save-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // Every entry of the folder: a temporary file left behind shows here.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(AtomicSave, WritesTheEncodedPictureAndLeavesNothingElse) {
  const Bitmap b = testPicture();
  saveBmpFile(b, path("m42o2_4.bmp"));
  EXPECT_EQ(fileBytes(path("m42o2_4.bmp")), encoded(b));
  EXPECT_EQ(entries(), std::vector<std::string>{"m42o2_4.bmp"});
}

TEST_F(AtomicSave, ReplacesAnEarlierFileAndKeepsItsMode) {
  for (const bool unnamed : {true, false}) {
    setUnnamedTemporaryFiles(unnamed);
    putFile(path("r.bmp"), "an earlier, longer result that must not leave a tail behind");
    ::chmod(path("r.bmp").c_str(), 0640);
    Bitmap small(1, 1, PixelFormat{});
    saveBmpFile(small, path("r.bmp"));
    EXPECT_EQ(fileBytes(path("r.bmp")), encoded(small)) << unnamed;
    EXPECT_EQ(modeOf(path("r.bmp")), 0640u);
    // An empty picture is a 0-byte file, replacing the earlier one too.
    saveBmpFile(Bitmap(), path("r.bmp"));
    EXPECT_EQ(fs::file_size(path("r.bmp")), 0u);
    EXPECT_EQ(entries(), std::vector<std::string>{"r.bmp"});
  }
  setUnnamedTemporaryFiles(true);
}

TEST_F(AtomicSave, NewFileTakesTheUmask) {
  const mode_t old = ::umask(027);
  saveBmpFile(testPicture(), path("new.bmp"));
  ::umask(old);
  EXPECT_EQ(modeOf(path("new.bmp")), 0640u);
}

TEST_F(AtomicSave, RelativeNameGoesToTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  saveBmpFile(testPicture(), "o2_4.bmp");
  fs::current_path(before);
  EXPECT_EQ(entries(), std::vector<std::string>{"o2_4.bmp"});
}

// The result name is a folder entry: a link planted there is replaced by
// the result, and the file it pointed to stays as it was.
TEST_F(AtomicSave, ASymbolicLinkAtTheNameIsReplacedNotFollowed) {
  putFile(path("thesis.txt"), "the victim's work");
  fs::create_symlink(path("thesis.txt"), path("link.bmp"));
  fs::create_symlink(path("nowhere"), path("dangling.bmp"));
  const Bitmap b = testPicture();
  saveBmpFile(b, path("link.bmp"));
  saveBmpFile(b, path("dangling.bmp"));
  for (const char* name : {"link.bmp", "dangling.bmp"}) {
    EXPECT_FALSE(fs::is_symlink(path(name))) << name;
    EXPECT_EQ(fileBytes(path(name)), encoded(b)) << name;
  }
  EXPECT_EQ(fileBytes(path("thesis.txt")), bytesOf("the victim's work"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.bmp", "link.bmp", "thesis.txt"}));
}

// Every way the result name can lead to the source: the same entry, a
// symbolic link to it, a hard link of it. Nothing is written.
TEST_F(AtomicSave, ANameLeadingToTheSourceIsRefused) {
  putFile(path("m42.bmp"), "the source");
  fs::create_symlink("m42.bmp", path("symlink.bmp"));
  fs::create_hard_link(path("m42.bmp"), path("hardlink.bmp"));
  const std::vector<std::string> before = entries();
  for (const std::string& target : {path("m42.bmp"), path("symlink.bmp"), path("hardlink.bmp"),
                                    dir_.string() + "/./m42.bmp"}) {
    try {
      saveBmpFile(testPicture(), target, path("m42.bmp"));
      ADD_FAILURE() << target << ": saved";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.message(), "The result " + target + " would replace the picture it is made from (" +
                                 path("m42.bmp") + "), so nothing was written");
    }
    EXPECT_EQ(entries(), before) << target;
    EXPECT_TRUE(fs::is_symlink(path("symlink.bmp")));
  }
  EXPECT_EQ(fileBytes(path("m42.bmp")), bytesOf("the source"));
}

// Each way a result file cannot be created: the message names the path as
// given, an earlier file of that name is untouched and no temporary is left.
TEST_F(AtomicSave, CreationFailuresLeaveEverythingAsItWas) {
  putFile(path("readonly.bmp"), "keep me");
  ::chmod(path("readonly.bmp").c_str(), 0444);  // root too: the mode bits are checked
  fs::create_directory(dir_ / "folder.bmp");
  ::mkfifo(path("pipe.bmp").c_str(), 0644);
  struct Case { const char* what; std::string path; };
  const std::vector<Case> cases = {
      {"folder gone", path("gone/r.bmp")},
      {"read-only file", path("readonly.bmp")},
      {"a folder of that name", path("folder.bmp")},
      {"not a regular file", path("pipe.bmp")},
      {"name too long", path(std::string(300, 'n') + ".bmp")},
      {"path through a file", path("readonly.bmp/r.bmp")},
      {"empty name", ""},
  };
  const std::vector<std::string> before = entries();
  for (const Case& c : cases) {
    try {
      saveBmpFile(testPicture(), c.path);
      ADD_FAILURE() << c.what << ": saved";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.message(), "Impossible de créer le fichier " + c.path) << c.what;
    }
    EXPECT_EQ(entries(), before) << c.what;
  }
  EXPECT_EQ(fileBytes(path("readonly.bmp")), bytesOf("keep me"));
  EXPECT_EQ(modeOf(path("readonly.bmp")), 0444u);
}

// Runs `body` in a forked child and gives its exit code (-1 if it died of a
// signal), so that limits and identities set there stay there.
template <class Body>
int inChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// 0 when saving gives the error `E` with `message`; 1 when it saved, 2 for a
// wrong message, 3 for another error.
template <class E>
int saveFailsWith(const std::string& target, const std::string& message) {
  try {
    saveBmpFile(testPicture(), target);
    return 1;
  } catch (const E& e) {
    return e.message() == message ? 0 : 2;
  } catch (...) {
    return 3;
  }
}

TEST_F(AtomicSave, FolderWithoutRightsIsACreationFailure) {
  // Root bypasses folder rights, so as root the child becomes nobody.
  ::chmod(dir_.c_str(), 0555);
  const std::string target = path("r.bmp");
  const int code = inChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
    return saveFailsWith<EFCreateError>(target, "Impossible de créer le fichier " + target);
  });
  EXPECT_EQ(code, 0) << "1: saved, 2: wrong message, 3: other error, 4: could not drop root";
  ::chmod(dir_.c_str(), 0755);
  EXPECT_TRUE(entries().empty());
}

// Disk full, without root: a file-size limit in a child process makes the
// write fail part-way (EFBIG once SIGXFSZ is ignored).
TEST_F(AtomicSave, WriteFailingPartWayKeepsTheEarlierFile) {
  putFile(path("r.bmp"), "the earlier result");
  const std::string target = path("r.bmp");
  const int code = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return saveFailsWith<EWriteError>(target, "Erreur d'écriture dans le flux");
  });
  EXPECT_EQ(code, 0) << "-1: killed, 1: saved anyway, 2: wrong message, 3: other error";
  EXPECT_EQ(fileBytes(target), bytesOf("the earlier result"));
  EXPECT_EQ(entries(), std::vector<std::string>{"r.bmp"});
}

TEST_F(AtomicSave, AbandonedFileNeverAppears) {
  for (const bool unnamed : {true, false}) {
    setUnnamedTemporaryFiles(unnamed);
    putFile(path("r.bmp"), "earlier");
    {
      AtomicFile f(path("r.bmp"));
      f.write("partial", 7);
      // no commit: an error between writes unwinds past it
    }
    EXPECT_EQ(fileBytes(path("r.bmp")), bytesOf("earlier")) << unnamed;
    EXPECT_EQ(entries(), std::vector<std::string>{"r.bmp"}) << unnamed;
  }
  setUnnamedTemporaryFiles(true);
}

// Without unnamed files the stand-in has a name; a stop signal in the
// middle of a save removes it and still ends the process as that signal
// does. The earlier result stays.
TEST_F(AtomicSave, StopSignalDuringANamedSaveLeavesNothingBehind) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    putFile(path("r.bmp"), "the earlier result");
    const pid_t child = ::fork();
    if (child == 0) {
      setUnnamedTemporaryFiles(false);
      AtomicFile f(path("r.bmp"));
      f.write("half a picture", 14);
      bool named = false;  // the stand-in exists now, under its own name
      for (const auto& e : fs::directory_iterator(dir_)) named |= e.path().extension() == ".tmp";
      if (!named) ::_exit(5);
      ::raise(signal);
      ::_exit(6);  // survived the signal
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(fileBytes(path("r.bmp")), bytesOf("the earlier result"));
    EXPECT_EQ(entries(), std::vector<std::string>{"r.bmp"}) << "signal " << signal;
  }
}

// SIGKILL cannot be caught: a save killed after its file got a temporary
// name (the link before the rename over an earlier result, or a named
// stand-in throughout where there is no /proc) leaves that entry. The next
// save of the same result removes it, and never one whose process runs.
TEST_F(AtomicSave, WhatAKilledSaveLeftIsRemovedByTheNextSave) {
  putFile(path("r.bmp"), "the earlier result");
  const pid_t killed = ::fork();
  if (killed == 0) {
    setUnnamedTemporaryFiles(false);
    AtomicFile f(path("r.bmp"));
    f.write("half a picture", 14);
    ::raise(SIGKILL);
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(entries().size(), 2u) << "the killed save's stand-in";
  // A complete file linked under its temporary name by a process since
  // ended, and one of a process still running (a save under way).
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string ended = ".r.bmp." + std::to_string(killed) + "-7-123456.tmp";
  const std::string underWay = ".r.bmp." + std::to_string(running) + "-0-42.tmp";
  putFile(path(ended), "a whole picture");
  putFile(path(underWay), "half");
  putFile(path(".r.bmp.notes.tmp"), "a file of the user's");

  AtomicFile f(path("r.bmp"));
  f.write("the new result", 14);
  f.commit();
  ::kill(running, SIGKILL);
  ::waitpid(running, &status, 0);
  EXPECT_EQ(fileBytes(path("r.bmp")), bytesOf("the new result"));
  std::vector<std::string> expected{".r.bmp.notes.tmp", underWay, "r.bmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
}

}  // namespace
}  // namespace destreak
