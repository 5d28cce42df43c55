#include "app/cli_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"

namespace destreak::cli {

void refusePendingInput(const std::string& result, std::span<const std::string> pendingPaths,
                        std::span<const std::string> pendingNames) {
  struct stat target {};
  const bool exists = ::stat(result.c_str(), &target) == 0;
  for (std::size_t i = 0; i < pendingPaths.size(); ++i) {
    struct stat input {};
    // By name too: an input that does not exist yet would otherwise be read
    // back as this very result.
    const bool same = pendingPaths[i] == result ||
                      (exists && ::stat(pendingPaths[i].c_str(), &input) == 0 &&
                       input.st_dev == target.st_dev && input.st_ino == target.st_ino);
    if (same) throw EFCreateError(Msg::ResultIsPendingInput, {result, pendingNames[i]});
  }
}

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
