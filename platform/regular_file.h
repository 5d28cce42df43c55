// The one way a picture file is opened for reading.
#pragma once

#include <cstdint>
#include <string>

namespace destreak {

// A file open read-only, closed when this goes.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), sizeBytes_(other.sizeBytes_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const noexcept { return fd_; }
  std::uint64_t sizeBytes() const noexcept { return sizeBytes_; }  // when opened

 private:
  friend RegularFile openRegularFile(const std::string& path);
  RegularFile(int fd, std::uint64_t sizeBytes) noexcept : fd_(fd), sizeBytes_(sizeBytes) {}
  int fd_;
  std::uint64_t sizeBytes_;
};

// Opens a regular file, or throws EFOpenError naming the path: a missing or
// unreadable file, and a folder, a device or a FIFO, which open on POSIX
// systems but are no picture file.
RegularFile openRegularFile(const std::string& path);

}  // namespace destreak
