/*
 * Filters a picture with a step that changes from pixel to pixel, once for colour words in place
 * and once for deep samples from a source into a separate result. Both passes first work out every
 * pixel's level, then share the rows among threads through inRowBands. For each pixel the grid
 * gives the step, OffsetCache its offsets, and the search over the levels the position to copy
 * from. Levels and source colours stay unchanged during the search, so the bands need no locks and
 * their order does not matter.
 */
#include "filter/varying_pass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "filter/darkest_rule.h"
#include "filter/level.h"
#include "filter/sample_offsets.h"

namespace destreak::filter {
namespace {

// The offsets of each step met, worked out once: neighbouring pixels
// mostly share a step, so the last one is kept at hand.
class OffsetCache {
 public:
  struct Window {
    std::int64_t half = 0;
    const std::vector<SampleOffset>* offsets = nullptr;  // h = -d .. max(d, 1), index h + d
  };
  // The step must not be (0, 0), which has no offsets; the callers skip it first. The returned
  // pointer stays valid while the cache lives, since an unordered_map does not move its elements
  // when it grows.
  Window get(GridStep step) {
    if (last_.offsets != nullptr && step == lastStep_) return last_;
    // The unsigned cast keeps a negative y from sign-extending over the half of the key that holds
    // x.
    const std::int64_t key = (static_cast<std::int64_t>(step.x) << 32) ^ static_cast<std::uint32_t>(step.y);
    auto it = table_.find(key);
    if (it == table_.end()) it = table_.emplace(key, sampleOffsets(step.x, step.y)).first;
    lastStep_ = step;
    last_ = {sampleWindow(step.x, step.y).half, &it->second};
    return last_;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<SampleOffset>> table_;
  GridStep lastStep_;
  Window last_;
};

// Runs rowsFn(y0, y1) over bands of rows on `threads` threads (0: every
// core), the calling thread taking the first band; each row is one
// thread's, so the result is the same on any count. Progress is the share
// of rows done, reported by the calling thread as it goes, then 100.
template <class RowsFn>
void inRowBands(std::int32_t rows, int threads, const ProgressFn& progress, const RowsFn& rowsFn) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A band gets at least 16 rows where there are that many: 40 rows on 8 threads make 40 / 16 = 2
  // bands, rows 0 to 19 and 20 to 39.
  const std::int32_t bands =
      std::clamp<std::int32_t>(threads > 0 ? threads : static_cast<std::int32_t>(cores), 1, std::max(1, rows / 16));
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> stop{false};
  PercentReporter reporter(Phase::Darkest, std::max(rows, 1), progress);
  const auto band = [&](std::int32_t b, bool report) {
    // One band's end is the same expression as the next one's start, so no row is skipped or done
    // twice; the product is formed in 64 bits to avoid overflow.
    const std::int32_t y0 = static_cast<std::int32_t>(std::int64_t{rows} * b / bands);
    const std::int32_t y1 = static_cast<std::int32_t>(std::int64_t{rows} * (b + 1) / bands);
    for (std::int32_t y = y0; y < y1 && !stop.load(std::memory_order_relaxed); ++y) {
      // Only the calling thread touches the reporter, whose last percent is unguarded; done counts
      // the rows of all bands.
      if (report) reporter.at(done.load());
      rowsFn(y, y + 1);
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> workers;
  for (std::int32_t b = 1; b < bands; ++b) workers.emplace_back(band, b, false);
  // A report may throw to stop the pass (a cancelled run): the other bands
  // stop at their next row and are joined before it leaves.
  try {
    band(0, true);
  } catch (...) {
    stop = true;
    // Destroying a thread that is still joinable would end the program, and the workers use this
    // function's locals by reference.
    for (std::thread& t : workers) t.join();
    throw;
  }
  for (std::thread& t : workers) t.join();
  reporter.at(rows);
}

// Offsets reach at most d in either direction, so this margin keeps all samples inside: w = 100
// and d = 5 allow x from 5 to 94.
bool searched(std::int64_t x, std::int64_t y, std::int64_t d, std::int64_t w, std::int64_t h) {
  return x >= d && x <= w - d - 1 && y >= d && y <= h - d - 1;
}

}  // namespace

void varyingDarkestPass(PictureSink& picture, const StepGrid& grid, const ProgressFn& progress, int threads) {
  const std::int32_t W = picture.widthPx(), H = picture.heightPx();
  if (W != grid.widthPx() || H != grid.heightPx()) throw std::invalid_argument("grid of another size");
  const std::size_t w = static_cast<std::size_t>(W);
  // The picture before the pass, row by row, and its levels.
  std::vector<ColourWord> colours(w * static_cast<std::size_t>(H));
  std::vector<std::int32_t> levels(colours.size());
  // The whole picture is copied before any row is written, because a search reads rows above and
  // below its own that another band may already have replaced.
  for (std::int32_t y = 0; y < H; ++y) picture.readRow(y, 0, W, colours.data() + static_cast<std::size_t>(y) * w);
  for (std::size_t i = 0; i < colours.size(); ++i) levels[i] = colourLevel(colours[i]);
  inRowBands(H, threads, progress, [&](std::int32_t yFirst, std::int32_t yEnd) {
    OffsetCache cache;
    std::vector<ColourWord> out(w);
    for (std::int32_t y = yFirst; y < yEnd; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w;
      // Starting from the old row lets pixels with no step, or too near an edge, keep their
      // colour.
      std::memcpy(out.data(), colours.data() + row, w * sizeof(ColourWord));
      for (std::int32_t x = 0; x < W; ++x) {
        const GridStep step = grid.stepAt(x, y);
        if (step == GridStep{}) continue;
        const OffsetCache::Window window = cache.get(step);
        const std::int64_t d = window.half;
        if (!searched(x, y, d, W, H)) continue;
        const SampleOffset* o = window.offsets->data();
        std::int32_t m = kColourStartLevel;
        std::int64_t b = startOffsetIndex(d);
        // Only the first 2d offsets are searched; the table's last one serves as a possible
        // starting offset.
        for (std::int64_t k = 0; k < 2 * d; ++k) {
          const std::int32_t v =
              levels[static_cast<std::size_t>(y + o[k].dy) * w + static_cast<std::size_t>(x + o[k].dx)];
          if (takesPlace(v, m)) b = k, m = v;
        }
        out[static_cast<std::size_t>(x)] =
            colours[static_cast<std::size_t>(y + o[b].dy) * w + static_cast<std::size_t>(x + o[b].dx)];
      }
      // Called from several threads at once, each for a different row, so the sink must allow
      // that. If progress throws, rows already written stay filtered.
      picture.writeRow(y, 0, W, out.data());
    }
  });
}

// The result must not overlap the source, because pixels are still copied from the source while
// other rows are being written.
void deepVaryingDarkestPass(const ConstSamples& source, const Samples& result, const StepGrid& grid,
                            const ProgressFn& progress, int threads) {
  const SampleLayout& l = source.layout;
  if (!(l == result.layout)) throw std::invalid_argument("result of another layout");
  if (l.widthPx != grid.widthPx() || l.heightPx != grid.heightPx()) throw std::invalid_argument("grid of another size");
  const std::int32_t W = l.widthPx, H = l.heightPx;
  const std::size_t w = static_cast<std::size_t>(W);
  const std::size_t bytes = sampleBytes(l.type);
  // Strides count samples, so the signed sum is scaled to bytes last; a negative rowStride simply
  // walks backwards from origin.
  const auto at = [&](const void* origin, std::int64_t x, std::int64_t y, std::int32_t c) {
    return static_cast<const char*>(origin) +
           (static_cast<std::ptrdiff_t>(x) * l.pixelStride + static_cast<std::ptrdiff_t>(y) * l.rowStride +
            static_cast<std::ptrdiff_t>(c) * l.planeStride) *
               static_cast<std::ptrdiff_t>(bytes);
  };
  // The levels, the sum of physical colour values in doubles as the
  // single-step pass forms them; NaN for a missing value.
  std::vector<double> levels(w * static_cast<std::size_t>(H));
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      double sum = 0;
      for (std::int32_t c = 0; c < l.levelChannels; ++c) {
        const double stored = storedValue(l.type, at(source.origin, x, y, c));
        // One missing colour channel makes the whole level NaN, as a sum of the remaining channels
        // would look too dark.
        if (l.isBlank(stored)) {
          sum = std::numeric_limits<double>::quiet_NaN();
          break;
        }
        // With scale 2 and zero 10, stored values 1, 2 and 3 give 12 + 14 + 16 = 42.
        sum += l.scale * stored + l.zero;
      }
      levels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = sum;
    }
  // Copies the stored bytes of all channels, alpha included, so no value is converted or rounded.
  const auto copyPixel = [&](std::int64_t x, std::int64_t y, std::int64_t fromX, std::int64_t fromY) {
    for (std::int32_t c = 0; c < l.channels; ++c) {
      std::memcpy(const_cast<char*>(at(result.origin, x, y, c)), at(source.origin, fromX, fromY, c), bytes);
    }
  };
  inRowBands(H, threads, progress, [&](std::int32_t yFirst, std::int32_t yEnd) {
    OffsetCache cache;
    for (std::int32_t y = yFirst; y < yEnd; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const GridStep step = grid.stepAt(x, y);
        // Defaults to the pixel itself: the result is a separate buffer, so unsearched pixels must
        // be copied too.
        std::int64_t fromX = x, fromY = y;
        if (step != GridStep{}) {
          const OffsetCache::Window window = cache.get(step);
          const std::int64_t d = window.half;
          if (searched(x, y, d, W, H)) {
            const SampleOffset* o = window.offsets->data();
            double m = kNoLevel<double>;
            std::int64_t b = startOffsetIndex(d);
            for (std::int64_t k = 0; k < 2 * d; ++k) {
              const double v =
                  levels[static_cast<std::size_t>(y + o[k].dy) * w + static_cast<std::size_t>(x + o[k].dx)];
              if (takesPlace(v, m)) b = k, m = v;
            }
            // m == m is false only for NaN, so a search that ends without a level leaves the pixel
            // as it was.
            if (m == m) fromX = x + o[b].dx, fromY = y + o[b].dy;
          }
        }
        copyPixel(x, y, fromX, fromY);
      }
    }
  });
}

}  // namespace destreak::filter
