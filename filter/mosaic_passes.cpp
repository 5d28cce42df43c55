#include "filter/mosaic_passes.h"

#include <cstddef>

#include "filter/sample_offsets.h"
#include "platform/errors.h"

namespace destreak::filter {

namespace {

template <class View, class Byte>
View phaseOf(const View& whole, Byte* origin, std::int32_t px, std::int32_t py) {
  View plane = whole;
  SampleLayout& l = plane.layout;
  l.widthPx = (whole.layout.widthPx - px + 1) / 2;
  l.heightPx = (whole.layout.heightPx - py + 1) / 2;
  // An empty phase (a picture one pixel wide or high) keeps the picture's
  // origin, which is never read through it.
  if (l.widthPx > 0 && l.heightPx > 0) {
    const std::ptrdiff_t at = px * whole.layout.pixelStride + py * whole.layout.rowStride;
    plane.origin = origin + at * static_cast<std::ptrdiff_t>(sampleBytes(l.type));
  }
  l.pixelStride *= 2;
  l.rowStride *= 2;
  return plane;
}

}  // namespace

std::int32_t phaseStep(std::int32_t fullFrame) {
  // In 64 bits: -2^31 has a half, -2^30, that fits.
  const std::int64_t v = fullFrame;
  return static_cast<std::int32_t>(v >= 0 ? (v + 1) / 2 : (v - 1) / 2);
}

ConstSamples phasePlane(const ConstSamples& whole, std::int32_t px, std::int32_t py) {
  return phaseOf(whole, static_cast<const std::byte*>(whole.origin), px, py);
}

Samples phasePlane(const Samples& whole, std::int32_t px, std::int32_t py) {
  return phaseOf(whole, static_cast<std::byte*>(whole.origin), px, py);
}

void mosaicDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                       const ProgressFn& progress, const EngineOptions& options) {
  const std::int32_t x = phaseStep(stepX), y = phaseStep(stepY);
  // Refused before any phase is written, as the pass refuses it.
  if (sampleWindow(x, y).length == 0 && source.layout.widthPx > 0 && source.layout.heightPx > 0) {
    throw EInvalidOp(Msg::InvalidOp);
  }
  for (std::int32_t phase = 0; phase < 4; ++phase) {
    const std::int32_t px = phase % 2, py = phase / 2;
    ProgressFn share;
    if (progress) {
      share = [&progress, phase](Phase p, int percent) { progress(p, (phase * 100 + percent) / 4); };
    }
    deepDarkestPass(phasePlane(source, px, py), phasePlane(result, px, py), x, y, share, options);
  }
}

}  // namespace destreak::filter
