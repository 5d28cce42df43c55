#include "app/cli_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace destreak::cli {

void reserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only, so that writes to a standard stream that was closed still
    // fail (EBADF) instead of vanishing into /dev/null.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool stdoutFailed() { return std::fflush(stdout) != 0 || std::ferror(stdout) != 0; }

}  // namespace destreak::cli
