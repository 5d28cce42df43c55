#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/errors.h"
#include "platform/interrupt_cleanup.h"

namespace destreak {
namespace {

[[noreturn]] void throwCreateError(const std::string& path) {
  throw EFCreateError(Msg::FCreateError, {path});
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the mode bits let this process write the file. Root passes every
// access() check, yet a file the user marked read-only must stay so; hence
// the mode bits themselves and not only access().
bool writable(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

// Temporary entries beside the target are tempPrefix(name) +
// "<pid>-<counter>-<random>.tmp": hidden, recognisable, short enough to be
// valid wherever the target's name is, and naming the process that made
// them.
// "." + the first 64 bytes of the name + "."
std::string tempPrefix(const std::string& name) {
  std::string prefix(1, '.');
  prefix.append(name, 0, 64).push_back('.');
  return prefix;
}

std::string tempName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng(std::random_device{}());
  std::string entry = tempPrefix(name);
  entry.append(std::to_string(::getpid())).push_back('-');
  entry.append(std::to_string(counter++)).push_back('-');
  entry.append(std::to_string(rng() % 1000000)).append(".tmp");
  return entry;
}

// The process a temporary entry of `name` was made by, or 0 when `entry`
// is not one.
pid_t tempOwner(const std::string& entry, const std::string& name) {
  const std::string prefix = tempPrefix(name);
  const std::string suffix = ".tmp";
  if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  int dashes = 0;
  for (const char c : middle) {
    if (c == '-') {
      ++dashes;
    } else if (c < '0' || c > '9') {
      return 0;
    }
  }
  const std::size_t dash = middle.find('-');
  if (dashes != 2 || dash == 0 || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
}

// Removes the temporary entries of `name` whose process no longer runs. A
// process killed (SIGKILL, a power cut) between naming its file and the
// rename, or one that had to use a named file throughout (no /proc), cannot
// remove its own; the next save of the same result does. An entry of a
// process that still runs, here or reusing the number, is left alone.
void removeStaleTemporaries(int folderFd, const std::string& name) {
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* folder = ::fdopendir(listFd);
  if (folder == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(folder)) {
    const pid_t owner = tempOwner(e->d_name, name);
    if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) stale.emplace_back(e->d_name);
  }
  ::closedir(folder);
  for (const std::string& entry : stale) {
    struct stat st {};
    // Only regular files: a folder or link of that name is not ours.
    if (::fstatat(folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      (void)::unlinkat(folderFd, entry.c_str(), 0);
    }
  }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool writeAll(int fd, const std::uint8_t* p, std::size_t count) {
  while (count > 0) {
    // Some systems refuse single writes above 2 GB; stay well below.
    const std::size_t chunk = count < (std::size_t{1} << 30) ? count : std::size_t{1} << 30;
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// An unnamed file is linked in through its /proc entry: linkat's
// AT_EMPTY_PATH would need a privilege an ordinary user does not have.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::atomic<bool> gUnnamedFiles{true};

}  // namespace

void setUnnamedTemporaryFiles(bool enabled) noexcept { gUnnamedFiles = enabled; }

AtomicFile::AtomicFile(const std::string& path, const std::string& sourcePath)
    : path_(path), sourcePath_(sourcePath), name_(nameOf(path)) {
  if (path.empty() || path.back() == '/') throwCreateError(path_);

  // lstat, not stat: what matters is the entry itself. A link is replaced
  // by the new file whatever it points to, so what it names is never written.
  mode_t mode = 0666;  // the open below applies the umask to a new file
  bool keepMode = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (!writable(path, st)) throwCreateError(path_);
      mode = st.st_mode & 07777;
      keepMode = true;
    } else if (!S_ISLNK(st.st_mode)) {
      // Renaming over a folder, device or pipe would swap out the node itself.
      throwCreateError(path_);
    }
  } else if (errno != ENOENT) {
    throwCreateError(path_);  // ENAMETOOLONG, ENOTDIR, EACCES on the way, a link loop
  }
  refuseSource();

  const std::string folder = folderOf(path);
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_.empty() || name_ == "." || name_ == ".." ||
      (nameMax > 0 && name_.size() > static_cast<std::size_t>(nameMax))) {
    throwCreateError(path_);
  }
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) throwCreateError(path_);
  removeStaleTemporaries(folderFd_, name_);

  // An unnamed file has no entry until commit(), so a process killed before
  // then, even by SIGKILL, leaves nothing behind.
  if (gUnnamedFiles && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd_ >= 0;
  }
  if (fd_ < 0) openNamedTemporary();
  // An existing target keeps its permissions; changing them is best effort.
  if (keepMode) (void)::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::refuseSource() const {
  if (sourcePath_.empty()) return;
  struct stat source {}, entry {}, resolved {};
  if (::stat(sourcePath_.c_str(), &source) != 0) return;
  if ((::lstat(path_.c_str(), &entry) == 0 && sameFile(entry, source)) ||
      (::stat(path_.c_str(), &resolved) == 0 && sameFile(resolved, source))) {
    throw EFCreateError(Msg::ResultIsSource, {path_, sourcePath_});
  }
}

void AtomicFile::openNamedTemporary() {
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tempName_ = tempName(name_);
    // Registered before it exists, so that no moment is left uncovered.
    cleanup_ = std::make_unique<InterruptCleanup>(folderFd_, tempName_.c_str());
    fd_ = ::openat(folderFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd_ < 0) {
    tempName_.clear();
    discard();
    throwCreateError(path_);  // folder gone, no rights in it, read-only file system, no space for a name
  }
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempName_.empty()) {
    ::unlinkat(folderFd_, tempName_.c_str(), 0);
    tempName_.clear();
  }
  cleanup_.reset();
  if (folderFd_ >= 0) {
    ::close(folderFd_);
    folderFd_ = -1;
  }
}

void AtomicFile::write(const void* bytes, std::size_t count) {
  if (fd_ < 0 || !writeAll(fd_, static_cast<const std::uint8_t*>(bytes), count)) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
  writtenBytes_ += count;
}

void AtomicFile::rewrite(std::uint64_t offset, const void* bytes, std::size_t count) {
  if (fd_ < 0 || offset + count > writtenBytes_ ||
      ::pwrite(fd_, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
}

void AtomicFile::startFlush() noexcept {
#if defined(__linux__)
  // Only a start: a failure here shows again, and is reported, at commit's
  // fsync.
  if (fd_ >= 0 && writtenBytes_ > flushedBytes_) {
    (void)::sync_file_range(fd_, static_cast<off_t>(flushedBytes_), static_cast<off_t>(writtenBytes_ - flushedBytes_),
                            SYNC_FILE_RANGE_WRITE);
  }
#endif
  flushedBytes_ = writtenBytes_;
}

// Gives the unnamed file an entry: straight at the target's name when that
// is free (one step, nothing to clean up), else at a temporary name that the
// rename then moves over the target.
void AtomicFile::linkUnnamed() {
  const std::string proc = procPath(fd_);
  if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    unnamed_ = false;
    return;
  }
  if (errno != EEXIST) {
    discard();
    throwCreateError(path_);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName_ = tempName(name_);
    cleanup_ = std::make_unique<InterruptCleanup>(folderFd_, tempName_.c_str());
    if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    if (errno != EEXIST) break;
  }
  tempName_.clear();
  discard();
  throwCreateError(path_);
}

void AtomicFile::commit() {
  if (fd_ < 0) throw EWriteError(Msg::WriteError);
  // Delayed allocation can report a full disk only here, and the data must
  // be on disk before the rename makes it the file of record.
  if (::fsync(fd_) != 0) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
  // Checked again just before the target's entry changes: a link to the
  // source may have been planted since the constructor looked.
  try {
    refuseSource();
  } catch (...) {
    discard();
    throw;
  }
  if (unnamed_) linkUnnamed();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
  if (!tempName_.empty()) {
    if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
      discard();
      throwCreateError(path_);
    }
    tempName_.clear();
  }
  cleanup_.reset();
  // Make the new entry itself durable; the file is already complete, so a
  // failure here is not reported.
  (void)::fsync(folderFd_);
  discard();
}

}  // namespace destreak
