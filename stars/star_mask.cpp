#include "stars/star_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "filter/sample_offsets.h"
#include "platform/worker_pool.h"
#include "stars/median.h"

namespace destreak::stars {

StarMask::StarMask(std::int32_t widthPx, std::int32_t heightPx)
    : w_(std::max(0, widthPx)), h_(std::max(0, heightPx)), cells_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), 0) {}

std::int64_t StarMask::count() const noexcept {
  return std::count_if(cells_.begin(), cells_.end(), [](std::uint8_t c) { return c != 0; });
}

std::int32_t wingMarginPx(const std::vector<Star>& stars) {
  std::vector<double> minor;
  minor.reserve(stars.size());
  for (const Star& s : stars) minor.push_back(s.minorVar);
  const double fwhm = 2.3548200450309493 * std::sqrt(std::max(0.0, middleValue(minor)));
  return std::max<std::int32_t>(2, static_cast<std::int32_t>(std::lround(2.5 * fwhm)));
}

namespace {

// The footprints grown by marginPx in every direction.
StarMask grownFootprints(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints,
                         std::int32_t marginPx) {
  StarMask seed(widthPx, heightPx);
  const std::int32_t w = seed.widthPx(), h = seed.heightPx();
  for (const PixelRun& r : footprints) {
    if (r.y < 0 || r.y >= h) continue;
    const std::int32_t x0 = std::max(0, r.x0), x1 = std::min(w, r.x1);
    if (x0 < x1) std::fill(seed.row(r.y) + x0, seed.row(r.y) + x1, std::uint8_t{1});
  }

  // The margin: a square of side 2 m + 1, rows then columns, each a sliding
  // count so that the cost does not grow with m.
  const std::int32_t m = std::max(0, marginPx);
  StarMask wide(w, h);
  // Rows, then bands of columns, then rows again: each thread writes only
  // its own rows or its own columns.
  parallelBands(h, 0, [&](std::int32_t y0, std::int32_t y1) {
    std::vector<std::int32_t> prefix(static_cast<std::size_t>(w) + 1);
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* in = seed.row(y);
      for (std::int32_t x = 0; x < w; ++x) prefix[static_cast<std::size_t>(x) + 1] = prefix[static_cast<std::size_t>(x)] + in[x];
      std::uint8_t* out = wide.row(y);
      for (std::int32_t x = 0; x < w; ++x) {
        const std::int32_t a = std::max(0, x - m), b = std::min(w, x + m + 1);
        out[x] = prefix[static_cast<std::size_t>(b)] != prefix[static_cast<std::size_t>(a)];
      }
    }
  });
  // Columns: the count of set cells in rows y - m .. y + m, per column.
  parallelBands(w, 0, [&](std::int32_t x0, std::int32_t x1) {
    std::vector<std::int32_t> count(static_cast<std::size_t>(x1 - x0), 0);
    const auto add = [&](std::int32_t y, std::int32_t sign) {
      const std::uint8_t* r = wide.row(y);
      for (std::int32_t x = x0; x < x1; ++x) count[static_cast<std::size_t>(x - x0)] += sign * r[x];
    };
    for (std::int32_t y = 0; y < std::min(h, m); ++y) add(y, 1);
    for (std::int32_t y = 0; y < h; ++y) {
      if (y + m < h) add(y + m, 1);
      std::uint8_t* out = seed.row(y);
      for (std::int32_t x = x0; x < x1; ++x) out[x] = count[static_cast<std::size_t>(x - x0)] > 0;
      if (y - m >= 0) add(y - m, -1);
    }
  });
  return seed;
}

// The filter's own sample positions for a step, h = -d .. d, so that the
// mask cannot miss a sample; h = 0 is (0, 0).
std::vector<filter::SampleOffset> maskOffsets(Step step) {
  if (filter::sampleWindow(step.x, step.y).half > 0) return filter::sampleOffsets(step.x, step.y);
  return {{0, 0}};
}

// Calls run(a, b) for each maximal run [a, b) of 0 .. n - 1 where set(i).
template <class Set, class Run>
void forEachRun(std::int32_t n, Set set, Run run) {
  for (std::int32_t i = 0; i < n;) {
    if (!set(i)) {
      ++i;
      continue;
    }
    const std::int32_t a = i;
    while (i < n && set(i)) ++i;
    run(a, i);
  }
}

}  // namespace

StarMask makeStarMask(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints, Step step,
                      std::int32_t marginPx) {
  const StarMask seed = grownFootprints(widthPx, heightPx, footprints, marginPx);
  const std::int32_t w = seed.widthPx(), h = seed.heightPx();
  StarMask wide(w, h);

  // Along the step: every position the filter samples from, h = -d .. d
  // (the window reaches d behind a pixel and d - 1 ahead; both ways, since
  // a pixel on either side of a star takes samples from it). The filter's
  // own offsets.
  const std::vector<filter::SampleOffset> offsets = maskOffsets(step);
  parallelBands(h, 0, [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      std::uint8_t* out = wide.row(y);
      std::fill(out, out + w, std::uint8_t{0});
      for (const auto& [dx, dy] : offsets) {
        if (y + dy < 0 || y + dy >= h) continue;
        const std::uint8_t* in = seed.row(y + dy);
        const std::int32_t a = std::max(0, -dx), b = std::min(w, w - dx);
        for (std::int32_t x = a; x < b; ++x) out[x] |= in[x + dx];
      }
    }
  });
  return wide;
}

StarMask makeStarMask(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints,
                      const StepAt& stepAt, std::int32_t marginPx) {
  const StarMask seed = grownFootprints(widthPx, heightPx, footprints, marginPx);
  const std::int32_t w = seed.widthPx(), h = seed.heightPx();
  StarMask wide(w, h);
  // A pixel at p + o of the grown footprint (o one of the step's sample
  // offsets) puts p in the mask, as in the single-step mask; the runs are
  // few against the pixels, so this goes run by run on one thread.
  Step last{0, 0};
  std::vector<filter::SampleOffset> offsets = maskOffsets(last);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* in = seed.row(y);
    forEachRun(w, [&](std::int32_t i) { return in[i] != 0; }, [&](std::int32_t a, std::int32_t x) {
      const Step step = stepAt(a + (x - a) / 2, y);
      if (step.x != last.x || step.y != last.y) offsets = maskOffsets(last = step);
      for (const auto& [dx, dy] : offsets) {
        const std::int32_t ty = y - dy;
        if (ty < 0 || ty >= h) continue;
        const std::int32_t b0 = std::max(0, a - dx), b1 = std::min(w, x - dx);
        if (b0 < b1) std::fill(wide.row(ty) + b0, wide.row(ty) + b1, std::uint8_t{1});
      }
    });
  }
  return wide;
}

void MaskedSink::setPixel(std::int32_t x, std::int32_t y, filter::ColourWord colour) {
  if (mask_.at(x, y)) picture_.setPixel(x, y, colour);
}

void MaskedSink::writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) {
  const std::uint8_t* m = mask_.row(y) + x0;
  forEachRun(n, [&](std::int32_t i) { return m[i] != 0; },
             [&](std::int32_t a, std::int32_t b) { picture_.writeRow(y, x0 + a, b - a, in + a); });
}

void MaskedSink::writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) {
  forEachRun(n, [&](std::int32_t i) { return mask_.at(x, y0 + i); },
             [&](std::int32_t a, std::int32_t b) { picture_.writeColumn(x, y0 + a, b - a, in + a); });
}

}  // namespace destreak::stars
