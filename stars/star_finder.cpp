#include "stars/star_finder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "platform/errors.h"
#include "stars/background_map.h"
#include "stars/level_image.h"
#include "stars/parallel_rows.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Box {
  std::int32_t x0, y0, x1, y1;  // inclusive
  Box grown(std::int32_t by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
  bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

struct Blob {
  Box box;
  std::size_t firstPixel = 0;  // its pixels in the shared list
  std::int64_t areaPx = 0;
  bool nearEdge = false;
  bool saturated = false;
};

enum : std::uint8_t { kSky = 0, kCandidate = 1, kTaken = 2 };

// The detection mask, and the candidate pixels in scan order so that the
// blob search visits only them instead of every pixel.
struct Detections {
  std::unique_ptr<std::uint8_t[]> mask;
  std::vector<std::size_t> candidates;
};

Detections detect(const LevelImage& image, const BackgroundMap& background, double thresholdSigma, int threads) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  Detections out;
  const int bands = std::max(1, std::min<int>(threadCount(threads), h));
  std::vector<std::vector<std::size_t>> found(static_cast<std::size_t>(bands));
  try {
    out.mask.reset(new std::uint8_t[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(Msg::OutOfMemory);
  }
  parallelRows(bands, bands, [&](std::int32_t b0, std::int32_t b1) {
    std::vector<float> bg(static_cast<std::size_t>(w)), noise(static_cast<std::size_t>(w));
    const float k = static_cast<float>(thresholdSigma);
    for (std::int32_t band = b0; band < b1; ++band) {
      auto& list = found[static_cast<std::size_t>(band)];
      const auto y0 = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * band / bands);
      const auto y1 = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * (band + 1) / bands);
      for (std::int32_t y = y0; y < y1; ++y) {
        background.row(y, bg.data(), noise.data());
        const std::uint16_t* r = image.row(y);
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        std::uint8_t* m = out.mask.get() + base;
        for (std::int32_t x = 0; x < w; ++x) {
          // Saturated pixels always join a blob, so that the star they
          // belong to is rejected rather than measured without its core.
          const bool sat = (r[x] & LevelImage::kSaturatedBit) != 0;
          const float level = static_cast<float>(r[x] & LevelImage::kLevelMask);
          const bool hit = sat || level > bg[static_cast<std::size_t>(x)] + k * noise[static_cast<std::size_t>(x)];
          m[x] = hit ? kCandidate : kSky;
          if (hit) list.push_back(base + static_cast<std::size_t>(x));
        }
      }
    }
  });
  std::size_t total = 0;
  for (const auto& l : found) total += l.size();
  out.candidates.reserve(total);
  for (const auto& l : found) out.candidates.insert(out.candidates.end(), l.begin(), l.end());
  return out;
}

// 8-connected blobs by flood fill with an explicit stack: a nebula or a
// bright foreground can be millions of pixels, far beyond any call stack.
std::vector<Blob> connectedBlobs(const LevelImage& image, Detections& detections, int edgeMarginPx,
                                 std::vector<std::size_t>& pixels) {
  std::uint8_t* mask = detections.mask.get();
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  std::vector<Blob> blobs;
  std::vector<std::size_t> stack;
  for (const std::size_t start : detections.candidates) {
    if (mask[start] != kCandidate) continue;
    Blob blob;
    const auto sx = static_cast<std::int32_t>(start % static_cast<std::size_t>(w));
    const auto sy = static_cast<std::int32_t>(start / static_cast<std::size_t>(w));
    blob.box = {sx, sy, sx, sy};
    blob.firstPixel = pixels.size();
    mask[start] = kTaken;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      const auto x = static_cast<std::int32_t>(p % static_cast<std::size_t>(w));
      const auto y = static_cast<std::int32_t>(p / static_cast<std::size_t>(w));
      ++blob.areaPx;
      pixels.push_back(p);
      blob.box.x0 = std::min(blob.box.x0, x);
      blob.box.x1 = std::max(blob.box.x1, x);
      blob.box.y0 = std::min(blob.box.y0, y);
      blob.box.y1 = std::max(blob.box.y1, y);
      if (image.saturated(x, y)) blob.saturated = true;
      for (std::int32_t dy = -1; dy <= 1; ++dy) {
        const std::int32_t ny = y + dy;
        if (ny < 0 || ny >= h) continue;
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
          const std::int32_t nx = x + dx;
          if (nx < 0 || nx >= w) continue;
          const std::size_t q = static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx);
          if (mask[q] == kCandidate) {
            mask[q] = kTaken;
            stack.push_back(q);
          }
        }
      }
    }
    blob.nearEdge = blob.box.x0 < edgeMarginPx || blob.box.y0 < edgeMarginPx ||
                    blob.box.x1 >= w - edgeMarginPx || blob.box.y1 >= h - edgeMarginPx;
    blobs.push_back(blob);
  }
  return blobs;
}

// Blob boxes bucketed on a coarse grid, to find a blob's neighbours without
// comparing every pair.
class BoxGrid {
 public:
  static constexpr std::int32_t kCellPx = 32;
  BoxGrid(std::int32_t w, std::int32_t h, const std::vector<Blob>& blobs, std::int32_t growPx)
      : cols_(w / kCellPx + 1), rows_(h / kCellPx + 1), cells_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_)) {
    for (std::size_t i = 0; i < blobs.size(); ++i) visit(blobs[i].box.grown(growPx), [&](std::vector<std::uint32_t>& c) {
        c.push_back(static_cast<std::uint32_t>(i));
      });
  }
  template <class F>
  void visit(const Box& b, const F& f) {
    const std::int32_t c0 = std::clamp(b.x0 / kCellPx, 0, cols_ - 1), c1 = std::clamp(b.x1 / kCellPx, 0, cols_ - 1);
    const std::int32_t r0 = std::clamp(b.y0 / kCellPx, 0, rows_ - 1), r1 = std::clamp(b.y1 / kCellPx, 0, rows_ - 1);
    for (std::int32_t r = r0; r <= r1; ++r)
      for (std::int32_t c = c0; c <= c1; ++c) f(cells_[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c)]);
  }

 private:
  std::int32_t cols_, rows_;
  std::vector<std::vector<std::uint32_t>> cells_;
};

// Moments over the blob's footprint grown by growPx pixels (Chebyshev
// distance): the grown ring takes in the star's wings below the threshold
// without the noise of a whole rectangle, whose far corners weigh most in a
// second moment.
bool measure(const LevelImage& image, const BackgroundMap& background, const Blob& blob,
             const std::size_t* pixels, std::int32_t growPx, Star& star) {
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  const Box window{std::max(0, blob.box.x0 - growPx), std::max(0, blob.box.y0 - growPx),
                   std::min(w - 1, blob.box.x1 + growPx), std::min(h - 1, blob.box.y1 + growPx)};
  const std::int32_t ww = window.x1 - window.x0 + 1, wh = window.y1 - window.y0 + 1;
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh), 0);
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

StarCensus findStars(const filter::PictureView& picture, const StarOptions& options) {
  StarCensus census;
  const LevelImage image(picture, options.saturatedChannel, options.threads);
  const std::int32_t w = image.widthPx(), h = image.heightPx();
  if (w == 0 || h == 0) return census;
  const BackgroundMap background(image, options.tilePx, options.threads);
  std::vector<std::size_t> pixels;
  std::vector<Blob> blobs;
  {
    Detections detections = detect(image, background, options.thresholdSigma, options.threads);
    pixels.reserve(detections.candidates.size());
    blobs = connectedBlobs(image, detections, options.edgeMarginPx, pixels);
  }
  census.detections = static_cast<std::int64_t>(blobs.size());

  const std::int32_t gap = std::max(0, options.isolationGapPx);
  BoxGrid grid(w, h, blobs, gap);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const Blob& b = blobs[i];
    if (b.areaPx < options.minAreaPx) {
      ++census.tooSmall;
      continue;
    }
    if (b.areaPx > options.maxAreaPx) {
      ++census.tooLarge;
      continue;
    }
    if (b.nearEdge) {
      ++census.nearEdge;
      continue;
    }
    if (b.saturated) {
      ++census.saturated;
      continue;
    }
    const Box reach = b.box.grown(gap);
    bool crowded = false;
    grid.visit(reach, [&](const std::vector<std::uint32_t>& cell) {
      for (const std::uint32_t j : cell)
        if (j != i && blobs[j].box.meets(reach)) crowded = true;
    });
    if (crowded) {
      ++census.crowded;
      continue;
    }
    Star star;
    star.areaPx = b.areaPx;
    if (measure(image, background, b, pixels.data() + b.firstPixel, std::max(0, options.windowMarginPx), star))
      census.stars.push_back(star);
    else
      ++census.unmeasurable;
  }
  return census;
}

double medianElongation(const std::vector<Star>& stars) {
  if (stars.empty()) return 1;
  std::vector<double> e;
  e.reserve(stars.size());
  for (const Star& s : stars) e.push_back(s.elongation);
  const auto mid = e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2);
  std::nth_element(e.begin(), mid, e.end());
  if (e.size() % 2 == 1) return *mid;
  const double upper = *mid;
  return (*std::max_element(e.begin(), mid) + upper) / 2;
}

}  // namespace destreak::stars
