/*
 * Reads a bounded prefix of a file, looping because one read may deliver fewer bytes than were
 * asked for.
 */
#include "codecs/file_start.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/regular_file.h"

namespace destreak {

std::vector<std::uint8_t> readFileStart(const std::string& path, std::size_t maxBytes) {
  const RegularFile file = openRegularFile(path);
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(file.sizeBytes(), maxBytes));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.fd(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; the caller just gets fewer bytes.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace destreak
