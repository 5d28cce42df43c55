/*
 * Opens ordinary files for reading and implements a growable block of bytes. The block comes from
 * realloc and has one owner: a move hands it over and leaves the source empty, and the destructor
 * frees it. writeAt grows it through reserve as needed and keeps size_ at the furthest byte
 * written.
 */
#include "platform/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/errors.h"

namespace destreak {

// The caller owns the returned descriptor and must close it.
int openPictureFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below like any other file that is not an ordinary one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EFOpenError(Msg::PictureOpenFailed, {path, std::strerror(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(Msg::PictureOpenFailed, {path, S_ISDIR(st.st_mode) ? "it is a folder" : "not an ordinary file"});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, bytes));
  // A failed realloc leaves the old block allocated, so data_ is replaced only after this check
  // and the contents survive the throw.
  if (!grown) throw EOutOfMemory(Msg::OutOfMemory);
  data_ = grown;
  capacity_ = bytes;
}

void ByteBuffer::writeAt(std::size_t offset, const void* bytes, std::size_t count) {
  const std::size_t end = offset + count;
  // Growing by half plus 4096 keeps small appends from reallocating each time: capacity 4096 with
  // end 4097 becomes 10240.
  if (end > capacity_) reserve(std::max(end, capacity_ + capacity_ / 2 + 4096));
  // realloc leaves new bytes undefined, so a gap before offset is zeroed.
  if (offset > size_) std::memset(data_ + size_, 0, offset - size_);
  if (count > 0) std::memcpy(data_ + offset, bytes, count);
  size_ = std::max(size_, end);
}

}  // namespace destreak
