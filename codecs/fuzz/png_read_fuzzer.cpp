// Fuzzes the PNG reader and, on what it accepts, the writer.
#include "codecs/png_codec.h"
#include "codecs/fuzz/deep_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  return fuzz::fuzzSampleReader(
      "png_read", data, size,
      [](const std::uint8_t* bytes, std::size_t n) { return readPngBytes(bytes, n, "input.png", fuzz::kMaxSampleBytes); },
      [](const SamplePicture& p) { return encodePng(p, "output.png"); });
}
