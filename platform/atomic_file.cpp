#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "platform/errors.h"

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

// A name for the temporary file beside the target: hidden, recognisable and
// short enough to be valid wherever the target's name is.
std::string tempName(const std::string& folder, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng(std::random_device{}());
  const std::string stem = name.substr(0, 64);
  return folder + "/." + stem + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rng() % 1000000) + ".tmp";
}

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

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path), targetPath_(path) {
  if (path.empty() || path.back() == '/') throwCreateError(path_);

  // Saving through a symbolic link updates the file it names, as writing in
  // place would; renaming over the link would replace the link itself.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      targetPath_ = resolved;
      std::free(resolved);
    }
  }

  mode_t mode = 0666;  // the open below applies the umask to a new file
  bool keepMode = false;
  if (::stat(targetPath_.c_str(), &st) == 0) {
    // Only an ordinary file may be replaced: renaming over a device or a
    // pipe would swap out the node itself.
    if (!S_ISREG(st.st_mode) || !writable(targetPath_, st)) throwCreateError(path_);
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    throwCreateError(path_);  // ENAMETOOLONG, ENOTDIR, EACCES on the way, a link loop
  }

  const std::string folder = folderOf(targetPath_);
  const std::string name = nameOf(targetPath_);
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name.empty() || (nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax))) {
    throwCreateError(path_);
  }

  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tempPath_ = tempName(folder, name);
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd_ < 0) {
    tempPath_.clear();
    throwCreateError(path_);  // folder gone, no rights in it, read-only file system, no space for a name
  }
  // An existing target keeps its permissions; changing them is best effort.
  if (keepMode) (void)::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

void AtomicFile::write(const void* bytes, std::size_t count) {
  if (fd_ < 0 || !writeAll(fd_, static_cast<const std::uint8_t*>(bytes), count)) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) throw EWriteError(Msg::WriteError);
  // Delayed allocation can report a full disk only here, and the data must
  // be on disk before the rename makes it the file of record.
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) {
    discard();
    throw EWriteError(Msg::WriteError);
  }
  if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    discard();
    throwCreateError(path_);
  }
  tempPath_.clear();
  // Make the rename itself durable; the file is already complete, so a
  // failure here is not reported.
  const int dir = ::open(folderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace destreak
