// Fuzzes the TIFF reader and, on what it accepts, the writer.
#include "codecs/tiff_codec.h"
#include "codecs/fuzz/deep_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  return fuzz::fuzzSampleReader(
      "tiff_read", data, size,
      [](const std::uint8_t* bytes, std::size_t n) { return readTiffBytes(bytes, n, "input.tiff", fuzz::kMaxSampleBytes); },
      [](const SamplePicture& p) { return encodeTiff(p, "output.tiff"); });
}
