// The body the TIFF, PNG and FITS fuzz targets share: no input may crash a
// reader, hang it, reach undefined behaviour or escape with anything but an
// error of the message table; a picture it accepts is written back, and
// that file must read back to the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "codecs/picture_file.h"
#include "codecs/sample_picture.h"

namespace destreak::fuzz {

// Whatever a header claims, one run takes at most a few megabytes.
inline constexpr std::size_t kMaxSampleBytes = 4u << 20;

template <class Read, class Encode>
int fuzzSampleReader(const char* name, const std::uint8_t* data, std::size_t size, const Read& read,
                     const Encode& encode) {
  SamplePicture picture;
  try {
    picture = read(data, size);
  } catch (const Exception&) {
    return 0;  // a clean failure
  }
  if (picture.dataBytes() > kMaxSampleBytes) {
    std::fprintf(stderr, "%s: %zu sample bytes above the limit\n", name, picture.dataBytes());
    std::abort();
  }
  ByteBuffer file;
  try {
    file = encode(picture);
  } catch (const Exception&) {
    return 0;  // a form the library will not write again is refused cleanly
  }
  SamplePicture again;
  try {
    again = read(file.data(), file.size());
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: the written file does not read back: %s\n", name, e.message().c_str());
    std::abort();
  }
  const SampleShape& a = picture.shape();
  const SampleShape& b = again.shape();
  if (a.kind != b.kind || a.widthPx != b.widthPx || a.heightPx != b.heightPx || a.channels != b.channels ||
      a.planar != b.planar || a.bottomUp != b.bottomUp || again.scale != picture.scale ||
      again.zero != picture.zero || !sameSamples(picture, again)) {
    std::size_t at = 0;
    while (at < picture.dataBytes() && at < again.dataBytes() &&
           reinterpret_cast<const std::uint8_t*>(picture.data())[at] == reinterpret_cast<const std::uint8_t*>(again.data())[at]) {
      ++at;
    }
    std::fprintf(stderr,
                 "%s: the written file reads back differently: have kind %d, %dx%dx%d, scale %g, zero %g; "
                 "want kind %d, %dx%dx%d, scale %g, zero %g; first differing byte %zu of %zu\n",
                 name, static_cast<int>(b.kind), b.widthPx, b.heightPx, b.channels, again.scale, again.zero,
                 static_cast<int>(a.kind), a.widthPx, a.heightPx, a.channels, picture.scale, picture.zero, at,
                 picture.dataBytes());
    std::abort();
  }
  return 0;
}

}  // namespace destreak::fuzz
