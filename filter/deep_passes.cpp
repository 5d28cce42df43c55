#include "filter/deep_passes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "filter/column_blocks.h"
#include "filter/darkest_kernel.h"
#include "filter/darkest_rule.h"
#include "filter/sample_offsets.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak::filter {

namespace {

// Output rows per scheduled band: the level rows of a band (its rows and
// the window's reach above and below) then stay in the core's cache.
constexpr std::int32_t kBandRows = 16;
// Pixels searched together along a row; their minima and winners sit in
// small arrays the compiler keeps in vector registers.
constexpr std::int32_t kChunk = 256;

// The level type: stored sums exact in integers, floats summed in double.
template <class T>
using LevelOf = std::conditional_t<std::is_floating_point_v<T>, double,
                                   std::conditional_t<(sizeof(T) >= 4), std::int64_t, std::int32_t>>;

// idx[i] := the winner under darkest_rule.h of the samples of pixels
// xa + i, i < n (kKeepOwn when every one is NaN); rows[k] points at sample
// k's level for x = 0.
template <class L>
void searchChunk(const L* const* rows, std::int32_t samples, std::int32_t xa, std::int32_t n, std::int32_t* idx) {
  L best[kChunk];
  const L* first = rows[0] + xa;
  for (std::int32_t i = 0; i < n; ++i) {
    best[i] = first[i];
    idx[i] = firstSampleIndex(first[i]);
  }
  for (std::int32_t k = 1; k < samples; ++k) {
    const L* row = rows[k] + xa;
    for (std::int32_t i = 0; i < n; ++i) {
      const L v = row[i];
      const bool take = takesPlace(v, best[i]);
      best[i] = take ? v : best[i];
      idx[i] = take ? k : idx[i];
    }
  }
}

template <class T>
class DeepPass {
 public:
  // `sourceRow0` and `resultRow0`: the picture rows at the views' origins
  // (0 for whole pictures; a band's first row for the banded schedule).
  DeepPass(const ConstSamples& source, const Samples& result, const DarkestSearch& g, std::int32_t sourceRow0 = 0,
           std::int32_t resultRow0 = 0)
      : l_(source.layout),
        r_(result.layout),
        src_(static_cast<const T*>(source.origin)),
        dst_(static_cast<T*>(result.origin)),
        g_(g),
        srcRow0_(sourceRow0),
        dstRow0_(resultRow0) {
    interleaved_ = l_.pixelStride == l_.channels && l_.planeStride == 1 && r_.pixelStride == r_.channels &&
                   r_.planeStride == 1;
    // An integer picture with a missing-value mark is searched in double
    // levels, the mark's pixels NaN: exact for every sum of these types,
    // and the NaN rule then holds for them as it does for floats.
    blank_ = std::is_integral_v<T> && l_.hasBlank;
    // A grey picture whose values are its levels is searched in place.
    direct_ = l_.levelChannels == 1 && l_.pixelStride == 1 && l_.scale > 0 && !blank_;
  }

  struct Scratch {
    std::vector<LevelOf<T>> levels;
    std::vector<double> blankLevels;
    std::vector<std::int32_t> idx;
  };

  void band(std::int32_t y0, std::int32_t y1, Scratch& s) const {
    const std::int32_t wy0 = std::max(y0, g_.y0), wy1 = std::min(y1, g_.y1);
    for (std::int32_t y = y0; y < y1; ++y) {
      if (y < wy0 || y >= wy1) {
        copyRun(y, 0, l_.widthPx);
      } else {
        copyRun(y, 0, g_.x0);
        copyRun(y, g_.x1, l_.widthPx);
      }
    }
    if (wy0 >= wy1 || g_.x0 >= g_.x1) return;
    if (direct_) {
      searchRows<T>(wy0, wy1, s, [&](std::int32_t y) { return src_ + srcAt(0, y); });
    } else if (blank_) {
      searchLevels(wy0, wy1, s, s.blankLevels);
    } else {
      searchLevels(wy0, wy1, s, s.levels);
    }
  }

 private:
  std::ptrdiff_t srcAt(std::int32_t x, std::int32_t y) const {
    return static_cast<std::ptrdiff_t>(x) * l_.pixelStride + static_cast<std::ptrdiff_t>(y - srcRow0_) * l_.rowStride;
  }
  // The same pixel in the result, which may lie at strides of its own.
  std::ptrdiff_t dstAt(std::int32_t x, std::int32_t y) const {
    return static_cast<std::ptrdiff_t>(x) * r_.pixelStride + static_cast<std::ptrdiff_t>(y - dstRow0_) * r_.rowStride;
  }

  // Pixels [x0, x1) of row y, copied unchanged.
  void copyRun(std::int32_t y, std::int32_t x0, std::int32_t x1) const {
    if (x0 >= x1) return;
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    if (interleaved_) {
      std::memcpy(dst_ + dstAt(x0, y), src_ + srcAt(x0, y), n * static_cast<std::size_t>(l_.channels) * sizeof(T));
      return;
    }
    for (std::int32_t c = 0; c < l_.channels; ++c) {
      const std::ptrdiff_t plane = c * l_.planeStride, resultPlane = c * r_.planeStride;
      if (l_.pixelStride == 1 && r_.pixelStride == 1) {
        std::memcpy(dst_ + dstAt(x0, y) + resultPlane, src_ + srcAt(x0, y) + plane, n * sizeof(T));
      } else {
        for (std::int32_t x = x0; x < x1; ++x) dst_[dstAt(x, y) + resultPlane] = src_[srcAt(x, y) + plane];
      }
    }
  }

  // The search of window rows [wy0, wy1) over the level rows they read,
  // made in `levels`.
  template <class L>
  void searchLevels(std::int32_t wy0, std::int32_t wy1, Scratch& s, std::vector<L>& levels) const {
    const std::int32_t first = wy0 + g_.minDy, last = wy1 - 1 + g_.maxDy;
    const std::size_t w = static_cast<std::size_t>(l_.widthPx);
    levels.resize(static_cast<std::size_t>(last - first + 1) * w);
    for (std::int32_t r = first; r <= last; ++r) levelRow(r, levels.data() + static_cast<std::size_t>(r - first) * w);
    searchRows<L>(wy0, wy1, s, [&](std::int32_t y) { return levels.data() + static_cast<std::size_t>(y - first) * w; });
  }

  // The levels of row r: stored colour values summed, negated when the
  // scale reverses their order; NaN for a pixel with a blank colour sample.
  template <class L>
  void levelRow(std::int32_t r, L* out) const {
    const T* row = src_ + srcAt(0, r);
    const std::ptrdiff_t ps = l_.pixelStride, pl = l_.planeStride;
    const std::int32_t w = l_.widthPx;
    switch (l_.levelChannels) {
      case 1:
        for (std::int32_t x = 0; x < w; ++x) out[x] = static_cast<L>(row[x * ps]);
        break;
      case 3:
        if (interleaved_ && ps == 3) {
          for (std::int32_t x = 0; x < w; ++x) {
            out[x] = static_cast<L>(row[3 * x]) + static_cast<L>(row[3 * x + 1]) + static_cast<L>(row[3 * x + 2]);
          }
        } else if (interleaved_ && ps == 4) {
          for (std::int32_t x = 0; x < w; ++x) {
            out[x] = static_cast<L>(row[4 * x]) + static_cast<L>(row[4 * x + 1]) + static_cast<L>(row[4 * x + 2]);
          }
        } else {
          for (std::int32_t x = 0; x < w; ++x) {
            const T* p = row + x * ps;
            out[x] = static_cast<L>(p[0]) + static_cast<L>(p[pl]) + static_cast<L>(p[2 * pl]);
          }
        }
        break;
      default:
        for (std::int32_t x = 0; x < w; ++x) {
          L sum = 0;
          for (std::int32_t c = 0; c < l_.levelChannels; ++c) sum += static_cast<L>(row[x * ps + c * pl]);
          out[x] = sum;
        }
    }
    if (l_.scale < 0) {
      for (std::int32_t x = 0; x < w; ++x) out[x] = -out[x];
    }
    if constexpr (std::is_floating_point_v<L> && std::is_integral_v<T>) {
      if (!blank_) return;
      const T mark = static_cast<T>(l_.blank);
      // A mark outside the type's range marks nothing.
      if (static_cast<std::int64_t>(mark) != l_.blank) return;
      for (std::int32_t x = 0; x < w; ++x) {
        bool any = false;
        for (std::int32_t c = 0; c < l_.levelChannels; ++c) any |= row[x * ps + c * pl] == mark;
        if (any) out[x] = std::numeric_limits<L>::quiet_NaN();
      }
    }
  }

  template <class L, class RowOf>
  void searchRows(std::int32_t wy0, std::int32_t wy1, Scratch& s, const RowOf& rowOf) const {
    const std::size_t samples = static_cast<std::size_t>(g_.sampleCount);
    s.idx.resize(kChunk);
    std::vector<const L*> rows(samples);
    for (std::int32_t y = wy0; y < wy1; ++y) {
      for (std::size_t k = 0; k < samples; ++k) {
        const SampleOffset o = g_.offsets[k];
        rows[k] = static_cast<const L*>(rowOf(y + o.dy)) + o.dx;
      }
      for (std::int32_t xa = g_.x0; xa < g_.x1; xa += kChunk) {
        const std::int32_t n = std::min(kChunk, g_.x1 - xa);
        std::int32_t* idx = s.idx.data();
        if (samples == 0) {
          std::fill(idx, idx + n, g_.startIndex);
        } else {
          searchChunk<L>(rows.data(), g_.sampleCount, xa, n, idx);
        }
        copyWinners(y, xa, n, idx);
      }
    }
  }

  void copyWinners(std::int32_t y, std::int32_t xa, std::int32_t n, const std::int32_t* idx) const {
    const std::int32_t channels = l_.channels;
    const std::ptrdiff_t pl = l_.planeStride, rpl = r_.planeStride;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t x = xa + i;
      T* out = dst_ + dstAt(x, y);
      const T* in;
      if (idx[i] == kKeepOwn) {
        in = src_ + srcAt(x, y);  // every sample NaN or blank
      } else {
        const SampleOffset o = g_.offsets[static_cast<std::size_t>(idx[i])];
        in = src_ + srcAt(x + o.dx, y + o.dy);
      }
      if (channels == 1) {
        out[0] = in[0];
      } else if (channels == 3 && pl == 1 && rpl == 1) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
      } else {
        for (std::int32_t c = 0; c < channels; ++c) out[c * rpl] = in[c * pl];
      }
    }
  }

  SampleLayout l_, r_;
  const T* src_;
  T* dst_;
  const DarkestSearch& g_;
  std::int32_t srcRow0_, dstRow0_;
  bool interleaved_ = false, direct_ = false, blank_ = false;
};

template <class T>
void runPass(const ConstSamples& source, const Samples& result, const DarkestSearch& g, const ProgressFn& progress,
             const EngineOptions& options, const DeepRows& rows) {
  const DeepPass<T> pass(source, result, g, rows.sourceFirstRow, rows.y0);
  const int threads = resolveThreads(options.threads);
  std::vector<typename DeepPass<T>::Scratch> scratch(static_cast<std::size_t>(std::max(1, threads)));
  PercentReporter report(Phase::Darkest, rows.y1 - rows.y0, progress);  // the share of rows done
  report.at(0);
  runColumnBlocks(
      {rows.y0, rows.y1, kBandRows, threads},
      [&](std::int32_t y0, std::int32_t y1, int worker) { pass.band(y0, y1, scratch[static_cast<std::size_t>(worker)]); },
      [&](std::int32_t, std::int32_t y1) { report.at(y1 - rows.y0); });
}

// The BMP engine's geometry over a W x H picture: its offsets, and the
// pixels it writes.
DarkestSearch searchFor(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx) {
  const SampleWindow window = sampleWindow(stepX, stepY);
  // X = Y = 0: the first pixel's colour position is R(0 / 0), which has no
  // value; nothing is written.
  if (window.length == 0) throw EInvalidOp(Msg::InvalidOp);
  // A window longer than the picture writes nothing; the half window then
  // never needs to fit 32 bits.
  const bool writes = 2 * window.half + 1 <= std::min(widthPx, heightPx);
  return writes ? makeDarkestSearch(stepX, stepY, static_cast<std::int32_t>(window.half), widthPx, heightPx)
                : DarkestSearch{};
}

void runTyped(const ConstSamples& source, const Samples& result, const DarkestSearch& use, const ProgressFn& progress,
              const EngineOptions& options, const DeepRows& rows) {
  switch (source.layout.type) {
    case SampleType::UInt8: return runPass<std::uint8_t>(source, result, use, progress, options, rows);
    case SampleType::UInt16: return runPass<std::uint16_t>(source, result, use, progress, options, rows);
    case SampleType::Int16: return runPass<std::int16_t>(source, result, use, progress, options, rows);
    case SampleType::Int32: return runPass<std::int32_t>(source, result, use, progress, options, rows);
    case SampleType::Float32: return runPass<float>(source, result, use, progress, options, rows);
    case SampleType::Float64: return runPass<double>(source, result, use, progress, options, rows);
  }
}

}  // namespace

void deepDarkestPass(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                     const ProgressFn& progress, const EngineOptions& options) {
  const SampleLayout& l = source.layout;
  // The result is the same picture; its strides may differ (a caller's
  // view of its own samples is read where it lies, the result compact).
  SampleLayout sameStrides = result.layout;
  sameStrides.pixelStride = l.pixelStride, sameStrides.rowStride = l.rowStride, sameStrides.planeStride = l.planeStride;
  if (!(l == sameStrides)) throw std::invalid_argument("deepDarkestPass: the result is another picture");
  if (l.scale == 0) throw std::invalid_argument("deepDarkestPass: zero scale");
  if (l.widthPx <= 0 || l.heightPx <= 0) return;
  const DarkestSearch use = searchFor(stepX, stepY, l.widthPx, l.heightPx);
  runTyped(source, result, use, progress, options, {l.heightPx, 0, 0, l.heightPx});
}

DeepRows deepBandInput(std::int32_t stepX, std::int32_t stepY, std::int32_t widthPx, std::int32_t heightPx,
                       std::int32_t y0, std::int32_t y1) {
  const DarkestSearch g = searchFor(stepX, stepY, widthPx, heightPx);
  // The reach is taken for the rows the pass leaves alone too, so that a
  // band's first and last rows read only move on as the band does.
  const std::int32_t first = std::min(y0, y0 + g.minDy), end = std::max(y1, y1 + g.maxDy);
  return {heightPx, std::clamp(first, 0, heightPx), y0, y1, std::clamp(end, 0, heightPx)};
}

void deepDarkestRows(const ConstSamples& source, const Samples& result, std::int32_t stepX, std::int32_t stepY,
                     const DeepRows& rows, const ProgressFn& progress, const EngineOptions& options) {
  const SampleLayout& l = source.layout;
  SampleLayout want = l;
  want.heightPx = result.layout.heightPx;
  if (!(want == result.layout)) throw std::invalid_argument("deepDarkestRows: the result's layout differs");
  if (l.scale == 0) throw std::invalid_argument("deepDarkestRows: zero scale");
  if (result.layout.heightPx != rows.y1 - rows.y0 || rows.y0 < 0 || rows.y1 > rows.pictureHeightPx ||
      l.heightPx != rows.sourceEndRow - rows.sourceFirstRow) {
    throw std::invalid_argument("deepDarkestRows: the views do not hold the band's rows");
  }
  if (l.widthPx <= 0 || rows.y0 >= rows.y1) return;
  const DarkestSearch use = searchFor(stepX, stepY, l.widthPx, rows.pictureHeightPx);
  runTyped(source, result, use, progress, options, rows);
}

}  // namespace destreak::filter
