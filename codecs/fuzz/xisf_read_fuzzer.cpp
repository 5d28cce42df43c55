// Fuzzes the XISF reader (its XML header, block codecs and checksums) and,
// on what it accepts, the writer.
#include "codecs/fuzz/deep_read_fuzz.h"
#include "codecs/xisf_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  return fuzz::fuzzSampleReader(
      "xisf_read", data, size,
      [](const std::uint8_t* bytes, std::size_t n) {
        return readXisfBytes(bytes, n, "input.xisf", fuzz::kMaxSampleBytes);
      },
      [](const SamplePicture& p) { return encodeXisf(p, "output.xisf", "fuzz"); });
}
