// Decode -> encode -> decode: whatever the reader accepts, the writer must
// write in a form the reader gives back unchanged: the same size, format
// (the used-colour count aside, which the writer sets to the table's size),
// colour words and stored bytes; and writing that again gives the same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"
#include "platform/errors.h"
#include "codecs/fuzz/fuzz_limits.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bmp_roundtrip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  Bitmap first;
  try {
    first = readBmp(std::span(data, size), fuzz::kLimits);
  } catch (const Exception&) {
    return 0;
  }
  std::vector<std::uint8_t> written, rewritten;
  writeBmp(first, written);
  check(first.empty() == written.empty(), "an empty picture is a 0-byte file and only it");
  Bitmap second;
  try {
    second = readBmp(written, fuzz::kLimits);
  } catch (const Exception& e) {
    std::fprintf(stderr, "bmp_roundtrip: written file rejected: %s\n", e.message().c_str());
    std::abort();
  }
  check(second.widthPx() == first.widthPx() && second.heightPx() == first.heightPx(), "size changed");
  PixelFormat a = first.format(), b = second.format();
  a.colorsUsed = b.colorsUsed = 0;
  check(a == b, "format changed");
  check(second.dataBytes() == first.dataBytes() &&
            (first.dataBytes() == 0 || std::memcmp(second.data(), first.data(), first.dataBytes()) == 0),
        "stored bytes changed");
  writeBmp(second, rewritten);
  check(rewritten == written, "writing the re-read picture gave another file");
  return 0;
}
