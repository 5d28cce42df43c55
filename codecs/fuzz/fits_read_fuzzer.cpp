// Fuzzes the FITS reader and, on what it accepts, the writer.
#include "codecs/fits_codec.h"
#include "codecs/fuzz/deep_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace destreak;
  return fuzz::fuzzSampleReader(
      "fits_read", data, size,
      [](const std::uint8_t* bytes, std::size_t n) { return readFitsBytes(bytes, n, "input.fits", fuzz::kMaxSampleBytes); },
      [](const SamplePicture& p) { return encodeFits(p, "output.fits", "fuzz"); });
}
