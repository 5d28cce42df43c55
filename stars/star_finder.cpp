#include "stars/star_finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <atomic>

#include "platform/errors.h"
#include "stars/background_map.h"
#include "stars/level_image.h"
#include "stars/median.h"
#include "platform/worker_pool.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A blob at least this long whose box holds this many times its pixels is
// a line or a filament, not a round thing (two merged stars fill a quarter
// of their box at least).
constexpr std::int64_t kSparseSpanPx = 64;
constexpr std::int64_t kSparseBoxPerPixel = 8;

struct Box {
  std::int32_t x0, y0, x1, y1;  // inclusive
  Box grown(std::int32_t by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

struct Blob {
  Box box;
  std::size_t start = 0;       // its first pixel in scan order
  std::uint32_t list = 0;      // which pixel list holds its pixels
  std::size_t firstPixel = 0;  // where they begin in that list
  std::int64_t areaPx = 0;
  bool nearEdge = false;
  bool saturated = false;
  bool open = false;  // reaches its band's first or last row
};

// 8-connected flood fill with an explicit stack, over rows [y0, y1): a
// nebula or a bright foreground can be millions of pixels, far beyond any
// call stack. Taken pixels lose their candidate mark; a blob that reaches
// y0 (above 0) or y1 - 1 (below the last row) is marked open, since it may
// go on in the next band.
struct Point {
  std::int32_t x, y;
};

Blob floodFill(LevelImage& image, std::size_t start, std::int32_t y0, std::int32_t y1,
               std::vector<std::size_t>& pixels, std::vector<Point>& stack) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  std::uint8_t* cells = image.flags();
  const auto uw = static_cast<std::size_t>(w);
  constexpr auto kClear = static_cast<std::uint8_t>(~kCandidateFlag);
  Blob blob;
  // Coordinates on the stack, not indices: a division per pixel would cost
  // more than the rest of the fill.
  const auto sy = static_cast<std::int32_t>(start / uw);
  const auto sx = static_cast<std::int32_t>(start - static_cast<std::size_t>(sy) * uw);
  blob.box = {sx, sy, sx, sy};
  blob.start = start;
  blob.firstPixel = pixels.size();
  // Span by span: each popped seed grows into its whole run along the row,
  // and only the first pixel of each run it touches in the rows above and
  // below becomes a seed. A pixel loses its mark exactly once, when it is
  // taken as a seed or into a span, so each is recorded once.
  cells[start] &= kClear;
  stack.push_back({sx, sy});
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    std::uint8_t* row = cells + static_cast<std::size_t>(y) * uw;
    std::int32_t xl = x, xr = x;
    while (xl > 0 && (row[xl - 1] & kCandidateFlag)) row[--xl] &= kClear;
    while (xr + 1 < w && (row[xr + 1] & kCandidateFlag)) row[++xr] &= kClear;
    const std::size_t base = static_cast<std::size_t>(y) * uw;
    for (std::int32_t i = xl; i <= xr; ++i) {
      pixels.push_back(base + static_cast<std::size_t>(i));
      if (row[i] & kSaturatedFlag) blob.saturated = true;
    }
    blob.box.x0 = std::min(blob.box.x0, xl);
    blob.box.x1 = std::max(blob.box.x1, xr);
    blob.box.y0 = std::min(blob.box.y0, y);
    blob.box.y1 = std::max(blob.box.y1, y);
    const std::int32_t nx0 = std::max(0, xl - 1), nx1 = std::min(w - 1, xr + 1);
    for (const std::int32_t ny : {y - 1, y + 1}) {
      if (ny < y0 || ny >= y1) continue;
      std::uint8_t* r = cells + static_cast<std::size_t>(ny) * uw;
      for (std::int32_t nx = nx0; nx <= nx1; ++nx) {
        if (!(r[nx] & kCandidateFlag)) continue;
        r[nx] &= kClear;
        stack.push_back({nx, ny});
        while (nx + 1 <= nx1 && (r[nx + 1] & kCandidateFlag)) ++nx;  // same run
      }
    }
  }
  blob.areaPx = static_cast<std::int64_t>(pixels.size() - blob.firstPixel);
  blob.open = (blob.box.y0 == y0 && y0 > 0) || (blob.box.y1 == y1 - 1 && y1 < h);
  return blob;
}

// Marks the pixels above the threshold and groups them into blobs, in row
// bands on the threads. A blob that may cross a band border is put back and
// flood-filled again over the whole picture once every band is done. The
// blobs come out in the order of their first pixels, whatever the bands, so
// the result does not depend on the thread count.
std::vector<Blob> findBlobs(LevelImage& image, const BackgroundMap& background, double thresholdSigma,
                            int edgeMarginPx, int threads, std::vector<std::vector<std::size_t>>& lists) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  // Three bands a thread, handed out as threads come free, so that a band
  // dense with stars or a busy core does not hold the rest up; more would
  // leave more blobs on band borders to fill again alone.
  // One thread takes the picture as one band: no border to fill again.
  const int bands = threads == 1 ? 1 : std::max(1, std::min<int>(3 * resolveThreads(threads), h));
  std::vector<std::vector<Blob>> found(static_cast<std::size_t>(bands));
  lists.assign(static_cast<std::size_t>(bands) + 1, {});
  std::atomic<std::int32_t> nextBand{0};
  // One worker a thread, with its own row buffers, taking bands in turn.
  parallelFor(std::min(bands, resolveThreads(threads)), threads, [&, w, h](std::int32_t, int) {
    // w and h by value: the flag stores are byte stores, which the compiler
    // must otherwise assume may change them, and then cannot vectorise.
    std::vector<BackgroundMap::Run> runs;
    std::vector<std::size_t> candidates;
    std::vector<Point> stack;
    const float k = static_cast<float>(thresholdSigma);
    const float* weight = background.weights();
    for (std::int32_t band = nextBand++; band < bands; band = nextBand++) {
      const auto y0 = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * band / bands);
      const auto y1 = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * (band + 1) / bands);
      candidates.clear();
      for (std::int32_t y = y0; y < y1; ++y) {
        background.rowRuns(y, runs);
        const float* r = image.row(y);
        std::uint8_t* f = image.flagRow(y);
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        // The threshold is linear along a run, so the test is one
        // multiply-add a pixel, which vectorises; the marks go into the
        // flag row, and the few pixels marked are collected after.
        // Saturated pixels always pass: they join a blob, so that the star
        // they belong to is rejected rather than measured without its core.
        std::uint8_t any = 0;
        for (const BackgroundMap::Run& run : runs) {
          const float b0 = run.background0, bs = run.backgroundSlope, n0 = run.noise0, ns = run.noiseSlope;
          for (std::int32_t x = run.begin; x < run.end; ++x) {
            const float wx = weight[x];
            const float bgx = b0 + wx * bs, noisex = n0 + wx * ns;
            const auto above = static_cast<std::uint8_t>(((f[x] & kSaturatedFlag) != 0) | (r[x] > bgx + k * noisex));
            f[x] = static_cast<std::uint8_t>(f[x] | (above * kCandidateFlag));
            any = static_cast<std::uint8_t>(any | above);
          }
        }
        if (any == 0) continue;
        for (std::int32_t x = 0; x < w; ++x) {
          // Eight marks at a time through the sky.
          if ((x & 7) == 0 && x + 8 <= w) {
            std::uint64_t eight;
            std::memcpy(&eight, f + x, sizeof eight);
            if ((eight & 0x0202020202020202ull) == 0) {
              x += 7;
              continue;
            }
          }
          if (f[x] & kCandidateFlag) candidates.push_back(base + static_cast<std::size_t>(x));
        }
      }
      auto& blobs = found[static_cast<std::size_t>(band)];
      auto& pixels = lists[static_cast<std::size_t>(band)];
      for (const std::size_t start : candidates) {
        if (!(image.flags()[start] & kCandidateFlag)) continue;
        Blob blob = floodFill(image, start, y0, y1, pixels, stack);
        blob.list = static_cast<std::uint32_t>(band);
        blobs.push_back(blob);
      }
    }
  });

  // The open blobs' pixels become candidates again, then each is filled
  // over all rows from its first pixel: the part that starts first in scan
  // order takes the whole blob, the later parts find their pixels taken.
  std::vector<std::size_t> starts;
  // Bands in order, each in scan order: the closed blobs come out sorted.
  std::vector<Blob> blobs, refilled;
  for (std::size_t band = 0; band < found.size(); ++band)
    for (const Blob& b : found[band]) {
      if (!b.open) {
        blobs.push_back(b);
        continue;
      }
      const std::size_t* p = lists[band].data() + b.firstPixel;
      for (std::int64_t i = 0; i < b.areaPx; ++i) image.flags()[p[i]] |= kCandidateFlag;
      starts.push_back(b.start);
    }
  std::sort(starts.begin(), starts.end());
  auto& joined = lists.back();
  std::vector<Point> stack;
  for (const std::size_t start : starts) {
    if (!(image.flags()[start] & kCandidateFlag)) continue;
    Blob blob = floodFill(image, start, 0, h, joined, stack);
    blob.list = static_cast<std::uint32_t>(bands);
    refilled.push_back(blob);
  }
  if (!refilled.empty()) {
    std::vector<Blob> merged(blobs.size() + refilled.size());
    std::merge(blobs.begin(), blobs.end(), refilled.begin(), refilled.end(), merged.begin(),
               [](const Blob& a, const Blob& b) { return a.start < b.start; });
    blobs.swap(merged);
  }
  for (Blob& b : blobs)
    b.nearEdge = b.box.x0 < edgeMarginPx || b.box.y0 < edgeMarginPx || b.box.x1 >= w - edgeMarginPx ||
                 b.box.y1 >= h - edgeMarginPx;
  return blobs;
}

// Blob boxes bucketed on a coarse grid, to find a blob's neighbours without
// comparing every pair. The buckets are one array with an offset per cell
// rather than a vector per cell: a big picture has tens of thousands of
// cells.
class BoxGrid {
 public:
  static constexpr std::int32_t kCellPx = 32;
  BoxGrid(std::int32_t w, std::int32_t h, const std::vector<Blob>& blobs, std::int32_t growPx)
      : cols_(w / kCellPx + 1), rows_(h / kCellPx + 1),
        offsets_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_) + 1, 0) {
    for (const Blob& b : blobs) forCells(b.box.grown(growPx), [&](std::size_t c) { ++offsets_[c + 1]; });
    for (std::size_t c = 1; c < offsets_.size(); ++c) offsets_[c] += offsets_[c - 1];
    entries_.resize(offsets_.back());
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i = 0; i < blobs.size(); ++i)
      forCells(blobs[i].box.grown(growPx), [&](std::size_t c) { entries_[fill[c]++] = static_cast<std::uint32_t>(i); });
  }
  // Calls f(blob index) for every blob bucketed in a cell that b meets; a
  // blob can come up more than once.
  template <class F>
  void visit(const Box& b, const F& f) const {
    forCells(b, [&](std::size_t c) {
      for (std::size_t k = offsets_[c]; k < offsets_[c + 1]; ++k) f(entries_[k]);
    });
  }

 private:
  template <class F>
  void forCells(const Box& b, const F& f) const {
    const std::int32_t c0 = std::clamp(b.x0 / kCellPx, 0, cols_ - 1), c1 = std::clamp(b.x1 / kCellPx, 0, cols_ - 1);
    const std::int32_t r0 = std::clamp(b.y0 / kCellPx, 0, rows_ - 1), r1 = std::clamp(b.y1 / kCellPx, 0, rows_ - 1);
    for (std::int32_t r = r0; r <= r1; ++r)
      for (std::int32_t c = c0; c <= c1; ++c) f(static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c));
  }

  std::int32_t cols_, rows_;
  std::vector<std::size_t> offsets_;  // nested boxes can fill many cells each
  std::vector<std::uint32_t> entries_;
};

// Moments over the blob's footprint grown by growPx pixels (Chebyshev
// distance): the grown ring takes in the star's wings below the threshold
// without the noise of a whole rectangle, whose far corners weigh most in a
// second moment.
bool measure(const LevelImage& image, const BackgroundMap& background, const Blob& blob,
             const std::size_t* pixels, std::int32_t growPx, std::vector<std::uint8_t>& inside, Star& star) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  const Box window{std::max(0, blob.box.x0 - growPx), std::max(0, blob.box.y0 - growPx),
                   std::min(w - 1, blob.box.x1 + growPx), std::min(h - 1, blob.box.y1 + growPx)};
  const std::int32_t ww = window.x1 - window.x0 + 1, wh = window.y1 - window.y0 + 1;
  inside.assign(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh), 0);
  for (std::int64_t k = 0; k < blob.areaPx; ++k) {
    const auto x = static_cast<std::int32_t>(pixels[k] % static_cast<std::size_t>(w));
    const auto y = static_cast<std::int32_t>(pixels[k] / static_cast<std::size_t>(w));
    for (std::int32_t yy = std::max(window.y0, y - growPx); yy <= std::min(window.y1, y + growPx); ++yy)
      for (std::int32_t xx = std::max(window.x0, x - growPx); xx <= std::min(window.x1, x + growPx); ++xx)
        inside[static_cast<std::size_t>(yy - window.y0) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(xx - window.x0)] = 1;
  }
  double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  // Weights are left signed: clipping the noise at zero would bias every
  // variance upward.
  for (std::int32_t y = window.y0; y <= window.y1; ++y)
    for (std::int32_t x = window.x0; x <= window.x1; ++x) {
      if (!inside[static_cast<std::size_t>(y - window.y0) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(x - window.x0)]) continue;
      const double v = image.level(x, y) - background.backgroundAt(x, y);
      const double dx = x - window.x0, dy = y - window.y0;
      s += v;
      sx += v * dx;
      sy += v * dy;
      sxx += v * dx * dx;
      syy += v * dy * dy;
      sxy += v * dx * dy;
    }
  if (!(s > 0)) return false;
  const double cx = sx / s, cy = sy / s;
  star.x = window.x0 + cx;
  star.y = window.y0 + cy;
  star.flux = s;
  star.varXX = sxx / s - cx * cx;
  star.varYY = syy / s - cy * cy;
  star.varXY = sxy / s - cx * cy;
  const double mean = (star.varXX + star.varYY) / 2;
  const double half = std::hypot((star.varXX - star.varYY) / 2, star.varXY);
  star.majorVar = mean + half;
  star.minorVar = mean - half;
  if (!(star.minorVar > 0)) return false;
  double angle = 0.5 * std::atan2(2 * star.varXY, star.varXX - star.varYY) * 180 / kPi;
  if (angle < 0) angle += 180;
  if (angle >= 180) angle -= 180;
  star.angleDeg = angle;
  star.elongation = std::sqrt(star.majorVar / star.minorVar);
  return true;
}

}  // namespace

StarCensus findStars(const filter::PictureSource& picture, const StarOptions& options) {
  return findStarsIn(picture, {0, 0, std::max(0, picture.widthPx()), std::max(0, picture.heightPx())}, 0, options);
}

StarCensus findStarsIn(const filter::PictureSource& picture, const PixelRect& core, double reachPx,
                       const StarOptions& options) {
  StarCensus census;
  LevelImage image(picture);
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  if (w == 0 || h == 0) return census;
  const BackgroundMap background(image, options.tilePx, options.threads, [&](std::int32_t y0, std::int32_t y1) {
    image.fillRows(picture, y0, y1, options.saturatedChannel);
  });
  census.medianNoise = background.medianNoise();
  const double threshold = options.detectionNoise > 0
                               ? options.thresholdSigma * options.detectionNoise / census.medianNoise
                               : options.thresholdSigma;
  std::vector<std::vector<std::size_t>> lists;
  const std::vector<Blob> blobs = findBlobs(image, background, threshold, options.edgeMarginPx, options.threads, lists);

  // What belongs to the core. The other blobs stay in the list as
  // neighbours, so that a star beside one is still crowded. A side of the
  // core on the picture's edge has nothing beyond it to share with.
  const auto uw = static_cast<std::size_t>(w);
  const auto counted = [&](const Blob& b) {
    const auto y = static_cast<std::int32_t>(b.start / uw), x = static_cast<std::int32_t>(b.start % uw);
    return x >= core.x && x < core.x + core.widthPx && y >= core.y && y < core.y + core.heightPx;
  };
  const double inf = std::numeric_limits<double>::infinity(), reach = std::max(0.0, reachPx);
  const double keepX0 = core.x > 0 ? core.x - reach : -inf, keepY0 = core.y > 0 ? core.y - reach : -inf;
  const double keepX1 = core.x + core.widthPx < w ? core.x + core.widthPx + reach : inf;
  const double keepY1 = core.y + core.heightPx < h ? core.y + core.heightPx + reach : inf;
  const auto kept = [&](const Star& st) { return st.x >= keepX0 && st.x < keepX1 && st.y >= keepY0 && st.y < keepY1; };
  const auto mayKeep = [&](const Blob& b) {
    return b.box.x1 + 1 >= keepX0 && b.box.x0 <= keepX1 && b.box.y1 + 1 >= keepY0 && b.box.y0 <= keepY1;
  };

  const std::int32_t gap = std::max(0, options.isolationGapPx);
  BoxGrid grid(w, h, blobs, gap);
  // A long thin blob (a satellite or aircraft streak, a nebula's filament)
  // has a box far larger than its pixels: by its box alone it would crowd
  // every star of a diagonal band across the field. Its neighbours are
  // tested against its pixels instead, sorted so that a row's are found by
  // search.
  const auto sparse = [](const Blob& b) {
    const std::int64_t bw = b.box.x1 - b.box.x0 + 1, bh = b.box.y1 - b.box.y0 + 1;
    return std::max(bw, bh) >= kSparseSpanPx && bw * bh >= kSparseBoxPerPixel * b.areaPx;
  };
  std::vector<std::vector<std::size_t>> sparsePixels(blobs.size());
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const Blob& b = blobs[i];
    if (!sparse(b)) continue;
    const std::size_t* px = lists[b.list].data() + b.firstPixel;
    sparsePixels[i].assign(px, px + b.areaPx);
    std::sort(sparsePixels[i].begin(), sparsePixels[i].end());
  }
  const auto meets = [&](std::uint32_t j, const Box& around) {
    const Blob& o = blobs[j];
    if (!o.box.meets(around)) return false;
    const std::vector<std::size_t>& px = sparsePixels[j];
    if (px.empty()) return true;
    const std::int32_t xa = std::max(0, around.x0), xb = std::min(w - 1, around.x1);
    for (std::int32_t y = std::max(around.y0, o.box.y0); y <= std::min(around.y1, o.box.y1); ++y) {
      const std::size_t first = static_cast<std::size_t>(y) * uw + static_cast<std::size_t>(xa);
      const auto it = std::lower_bound(px.begin(), px.end(), first);
      if (it != px.end() && *it <= static_cast<std::size_t>(y) * uw + static_cast<std::size_t>(xb)) return true;
    }
    return false;
  };
  // Each blob's verdict reads only the blobs and the grid: decided in
  // parallel, counted in blob order.
  enum Verdict : std::uint8_t { kKeep, kTooSmall, kTooLarge, kNearEdge, kSaturated, kCrowded, kElsewhere };
  std::vector<std::uint8_t> verdict(blobs.size());
  const auto blobCount = static_cast<std::int32_t>(std::min<std::size_t>(blobs.size(), std::numeric_limits<std::int32_t>::max()));
  parallelBands(blobCount, options.threads, [&](std::int32_t i0, std::int32_t i1) {
    for (std::int32_t i = i0; i < i1; ++i) {
      const Blob& b = blobs[static_cast<std::size_t>(i)];
      std::uint8_t v = kKeep;
      if (!counted(b) && !mayKeep(b)) {
        v = kElsewhere;
      } else if (b.areaPx < options.minAreaPx) {
        v = kTooSmall;
      } else if (b.areaPx > options.maxAreaPx) {
        v = kTooLarge;
      } else if (b.nearEdge) {
        v = kNearEdge;
      } else if (b.saturated) {
        v = kSaturated;
      } else {
        const Box around = b.box.grown(gap);
        grid.visit(around, [&](std::uint32_t j) {
          if (v == kKeep && j != static_cast<std::uint32_t>(i) && meets(j, around)) v = kCrowded;
        });
      }
      verdict[static_cast<std::size_t>(i)] = v;
    }
  });
  std::vector<std::uint32_t> chosen;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (verdict[i] == kKeep) chosen.push_back(static_cast<std::uint32_t>(i));
    if (verdict[i] == kElsewhere || !counted(blobs[i])) continue;
    ++census.detections;
    switch (verdict[i]) {
      case kTooSmall: ++census.tooSmall; break;
      case kTooLarge: ++census.tooLarge; break;
      case kNearEdge: ++census.nearEdge; break;
      case kSaturated: ++census.saturated; break;
      case kCrowded: ++census.crowded; break;
      default: break;
    }
  }

  if (options.keepFootprints) {
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      if (!counted(blobs[i]) || verdict[i] == kTooSmall || verdict[i] == kTooLarge) continue;
      const Blob& b = blobs[i];
      // The fill records each span of a row as consecutive pixels.
      const std::size_t* px = lists[b.list].data() + b.firstPixel;
      for (std::int64_t k = 0; k < b.areaPx;) {
        const auto y = static_cast<std::int32_t>(px[k] / uw), x = static_cast<std::int32_t>(px[k] % uw);
        std::int64_t e = k + 1;
        while (e < b.areaPx && px[e] == px[e - 1] + 1 && px[e] / uw == px[k] / uw) ++e;
        census.footprints.push_back({y, x, x + static_cast<std::int32_t>(e - k)});
        k = e;
      }
    }
  }

  // Each star's moments depend on its own pixels only: measured in
  // parallel, kept in blob order.
  std::vector<Star> measured(chosen.size());
  std::vector<std::uint8_t> ok(chosen.size(), 0);
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(chosen.size(), std::numeric_limits<std::int32_t>::max()));
  // In chunks handed out as threads come free: a star's cost grows with its
  // size, and the big ones are not spread evenly.
  constexpr std::int32_t kChunk = 64;
  parallelFor((n + kChunk - 1) / kChunk, options.threads, [&](std::int32_t chunk, int) {
    std::vector<std::uint8_t> inside;
    const std::int32_t i0 = chunk * kChunk, i1 = std::min(n, i0 + kChunk);
    for (std::int32_t i = i0; i < i1; ++i) {
      const Blob& b = blobs[chosen[static_cast<std::size_t>(i)]];
      Star& star = measured[static_cast<std::size_t>(i)];
      star.areaPx = b.areaPx;
      ok[static_cast<std::size_t>(i)] = measure(image, background, b, lists[b.list].data() + b.firstPixel,
                                                std::max(0, options.windowMarginPx), inside, star);
    }
  });
  for (std::size_t i = 0; i < measured.size(); ++i) {
    if (ok[i]) {
      if (kept(measured[i])) census.stars.push_back(measured[i]);
    } else if (counted(blobs[chosen[i]])) {
      ++census.unmeasurable;
    }
  }
  return census;
}

double medianElongation(const std::vector<Star>& stars) {
  if (stars.empty()) return 1;
  std::vector<double> e;
  e.reserve(stars.size());
  for (const Star& s : stars) e.push_back(s.elongation);
  return median(e);
}

}  // namespace destreak::stars
