// A file that shrinks while it is read (another program truncating or
// rewriting it) must fail that file, never kill the process: a reader that
// maps the file meets SIGBUS at the first page past the new end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/tiff_codec.h"
#include "platform/errors.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}

// A little-endian, uncompressed 8-bit grey TIFF of w x h pixels in one strip
// per row, the pixel bytes first and the directory at the end, so that the
// reader reaches the strips only after it has read the whole directory.
std::vector<std::uint8_t> greyTiff(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b{'I', 'I', 42, 0};
  const std::uint32_t pixels = 8;
  const std::uint32_t offsets = pixels + w * h;
  const std::uint32_t counts = offsets + 4 * h;
  const std::uint32_t ifd = counts + 4 * h;
  put32(b, ifd);
  b.resize(pixels);
  for (std::uint32_t i = 0; i < w * h; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
  for (std::uint32_t y = 0; y < h; ++y) put32(b, pixels + y * w);
  for (std::uint32_t y = 0; y < h; ++y) put32(b, w);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const Entry entries[] = {{256, 4, 1, w},      {257, 4, 1, h},       {258, 3, 1, 8},      {259, 3, 1, 1},
                           {262, 3, 1, 1},      {273, 4, h, offsets}, {277, 3, 1, 1},      {278, 4, 1, 1},
                           {279, 4, h, counts}, {284, 3, 1, 1}};
  put16(b, static_cast<std::uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    put16(b, e.tag);
    put16(b, e.type);
    put32(b, e.count);
    put32(b, e.value);
  }
  put32(b, 0);
  return b;
}

TEST(ShrinkingInput, ATiffCutShortDuringTheReadFailsThatFileOnly) {
  const fs::path file = fs::temp_directory_path() / ("destreak-shrink-" + std::to_string(::getpid()) + ".tif");
  const std::vector<std::uint8_t> bytes = greyTiff(4000, 4000);
  // In a child, so that a reader killed by SIGBUS shows as its exit.
  const pid_t child = ::fork();
  if (child == 0) {
    int failed = 0;
    for (int round = 0; round < 24; ++round) {
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Cut at different moments of the read, the later ones well inside it.
      std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
        fs::resize_file(file, 100000);
      });
      try {
        (void)readTiffFile(file.string());
      } catch (const EInvalidGraphic&) {
        ++failed;
      } catch (const EFOpenError&) {
        ++failed;
      }
      cutter.join();
    }
    ::_exit(failed > 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::remove(file);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the reader was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no read met the cut: the test did not test anything";
}

}  // namespace
}  // namespace destreak
