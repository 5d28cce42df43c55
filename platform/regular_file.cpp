#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace destreak {

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile openRegularFile(const std::string& path) {
  // O_NONBLOCK so that a FIFO fails at once instead of waiting for a writer;
  // reads of the regular file then block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    if (fd >= 0) ::close(fd);
    throw EFOpenError(Msg::FOpenError, {path});
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace destreak
