// Fuzzes the BMP reader: no input may crash it, hang it, reach undefined
// behaviour or escape with anything but an error of the message table. A
// picture it accepts must be fully readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/bmp_reader.h"
#include "platform/errors.h"
#include "codecs/fuzz/fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  Bitmap b;
  try {
    b = readBmp(std::span(data, size), fuzz::kLimits);
  } catch (const Exception&) {
    return 0;  // a clean failure
  }
  if (b.dataBytes() > fuzz::kLimits.maxPixelBytes) {
    std::fprintf(stderr, "bmp_read: %zu pixel bytes above the limit\n", b.dataBytes());
    std::abort();
  }
  std::vector<std::int32_t> row(static_cast<std::size_t>(b.widthPx()));
  for (std::int32_t y = 0; y < b.heightPx(); ++y) {
    b.readRow(y, 0, b.widthPx(), row.data());
    for (std::int32_t c : row) {
      if (c < 0 || c > 0xFFFFFF) {
        std::fprintf(stderr, "bmp_read: colour word %x out of range\n", static_cast<unsigned>(c));
        std::abort();
      }
    }
  }
  return 0;
}
