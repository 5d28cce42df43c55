#include "filter/mosaic_passes.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "filter/sample_offsets.h"
#include "platform/errors.h"

namespace destreak::filter {

namespace {

// Phase (px, py) of a band of `heightPx` of the picture's rows starting at
// `firstRow`, as a view of its own rows [from, from + count).
template <class View>
View phaseRows(const View& band, std::int32_t firstRow, std::int32_t pictureWidthPx, std::int32_t px, std::int32_t py,
               std::int32_t from, std::int32_t count) {
  View plane = band;
  SampleLayout& l = plane.layout;
  l.widthPx = (pictureWidthPx - px + 1) / 2;
  l.heightPx = count;
  const std::ptrdiff_t at = px * band.layout.pixelStride + (py + 2 * from - firstRow) * band.layout.rowStride;
  using Byte = std::conditional_t<std::is_const_v<std::remove_pointer_t<decltype(band.origin)>>, const std::byte, std::byte>;
  plane.origin = static_cast<Byte*>(band.origin) + at * static_cast<std::ptrdiff_t>(sampleBytes(l.type));
  l.pixelStride *= 2;
  l.rowStride *= 2;
  return plane;
}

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

MosaicRows mosaicBandInput(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
                           std::int32_t y0, std::int32_t y1) {
  const std::int32_t x = phaseStep(stepX), y = phaseStep(stepY);
  MosaicRows out;
  std::int32_t first = y0, end = y1;
  for (std::int32_t phase = 0; phase < 4; ++phase) {
    const std::int32_t px = phase % 2, py = phase / 2;
    const std::int32_t w = (widthPx - px + 1) / 2, h = (heightPx - py + 1) / 2;
    // The phase's rows among [y0, y1): those of its rows j with
    // y0 <= py + 2 j < y1. A phase with none still counts with the rows
    // its next band would read, so that the bands' rows only move on down
    // the picture, as the streamed schedule needs.
    const std::int32_t j0 = std::clamp((y0 - py + 1) / 2, 0, h), j1 = std::clamp((y1 - py + 1) / 2, 0, h);
    if (w <= 0) continue;
    const DeepRows rows = deepBandInput(x, y, w, h, j0, j1);
    out.phases[static_cast<std::size_t>(phase)] = rows;
    first = std::min(first, py + 2 * rows.sourceFirstRow);
    end = std::max(end, py + 2 * rows.sourceEndRow - 1);
  }
  out.rows = {heightPx, std::clamp(first, 0, heightPx), y0, y1, std::clamp(end, 0, heightPx)};
  return out;
}

void mosaicDarkestRows(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                       const MosaicRows& rows, const EngineOptions& options) {
  const std::int32_t x = phaseStep(stepX), y = phaseStep(stepY);
  const std::int32_t w = source.layout.widthPx;
  for (std::int32_t phase = 0; phase < 4; ++phase) {
    const std::int32_t px = phase % 2, py = phase / 2;
    const DeepRows& sub = rows.phases[static_cast<std::size_t>(phase)];
    if ((w - px + 1) / 2 <= 0 || sub.y0 >= sub.y1) continue;
    deepDarkestRows(phaseRows(source, rows.rows.sourceFirstRow, w, px, py, sub.sourceFirstRow,
                              sub.sourceEndRow - sub.sourceFirstRow),
                    phaseRows(result, rows.rows.y0, w, px, py, sub.y0, sub.y1 - sub.y0), x, y, sub, {}, options);
  }
}

}  // namespace destreak::filter
