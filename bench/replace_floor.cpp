// The floor of what destreak-cli's save must do, with no picture work at
// all: FILE's bytes into a new file beside OUT in 8 MB writes, the disk
// started on each at once, flushed, renamed over OUT (which the bench keeps
// present, as an earlier result is) and the folder flushed, as AtomicFile
// does. Timed beside `cp FILE OUT && sync OUT`, it shows what the durable,
// atomic replace costs by itself on this disk: for a small file the flush,
// the freeing of the replaced file and the folder's flush outweigh the copy.
//
//   replace_floor FILE OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replace_floor FILE OUT\n");
    return 2;
  }
  const std::string out = argv[2], temporary = out + ".replace_floor.tmp";
  const std::size_t slash = out.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
  const int source = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int target = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (source < 0 || target < 0) {
    std::perror("replace_floor: open");
    return 1;
  }
  std::vector<char> buffer(std::size_t{8} << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0) {
      std::perror("replace_floor: read");
      return 1;
    }
    if (n == 0) break;
    if (::write(target, buffer.data(), static_cast<std::size_t>(n)) != n) {
      std::perror("replace_floor: write");
      return 1;
    }
    (void)::sync_file_range(target, at, n, SYNC_FILE_RANGE_WRITE);
    at += n;
  }
  if (::fsync(target) != 0 || ::close(target) != 0 || ::rename(temporary.c_str(), out.c_str()) != 0) {
    std::perror("replace_floor: flush or rename");
    return 1;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    std::perror("replace_floor: folder");
    return 1;
  }
  ::close(dir);
  ::close(source);
  return 0;
}
