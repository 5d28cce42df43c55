#include "stars/flux_keeper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "platform/worker_pool.h"
#include "stars/median.h"

namespace destreak::stars {
namespace {

int channel(filter::ColourWord w, int c) { return static_cast<int>((static_cast<std::uint32_t>(w) >> (8 * c)) & 0xFF); }

// A pixel's level: its channels' sum, added in channel order.
double sumOf(const double* v, int channels) {
  double sum = v[0];
  for (int c = 1; c < channels; ++c) sum += v[c];
  return sum;
}

// Colour words as three channels of 0 .. 255.
class ColourChannels final : public ChannelRows {
 public:
  explicit ColourChannels(const filter::PictureSource& picture) : source_(picture) {}
  explicit ColourChannels(filter::PictureSink& picture) : source_(picture), sink_(&picture) {}
  std::int32_t widthPx() const override { return source_.widthPx(); }
  std::int32_t heightPx() const override { return source_.heightPx(); }
  int channels() const override { return 3; }
  double fullScale() const override { return 255; }
  void read(std::int32_t y, std::int32_t x0, std::int32_t n, double* out) const override {
    std::vector<filter::ColourWord>& words = scratch(n);
    source_.readRow(y, x0, n, words.data());
    for (const filter::ColourWord v : words)
      for (int c = 0; c < 3; ++c) *out++ = channel(v, c);
  }
  void write(std::int32_t y, std::int32_t x0, std::int32_t n, const double* in) override {
    std::vector<filter::ColourWord>& words = scratch(n);
    for (filter::ColourWord& v : words) {
      v = 0;
      for (int c = 0; c < 3; ++c) v |= static_cast<filter::ColourWord>(std::clamp(std::lround(*in++), 0L, 255L)) << (8 * c);
    }
    sink_->writeRow(y, x0, n, words.data());
  }

 private:
  // The pieces are read on several threads at once.
  static std::vector<filter::ColourWord>& scratch(std::int32_t n) {
    thread_local std::vector<filter::ColourWord> words;
    words.resize(static_cast<std::size_t>(n));
    return words;
  }
  const filter::PictureSource& source_;
  filter::PictureSink* sink_ = nullptr;
};

// Each row's runs of set cells, in order.
std::vector<PixelRun> runsOf(const StarMask& mask) {
  std::vector<PixelRun> runs;
  for (std::int32_t y = 0; y < mask.heightPx(); ++y) {
    const std::uint8_t* r = mask.row(y);
    for (std::int32_t x = 0; x < mask.widthPx();) {
      if (!r[x]) {
        ++x;
        continue;
      }
      const std::int32_t x0 = x;
      while (x < mask.widthPx() && r[x]) ++x;
      runs.push_back({y, x0, x});
    }
  }
  return runs;
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Runs in scan order grouped where they touch across neighbouring rows,
// diagonals included: each group's runs, in scan order.
std::vector<std::vector<PixelRun>> connectedGroups(const std::vector<PixelRun>& runs) {
  std::vector<std::size_t> parent(runs.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::size_t prev = 0;  // first run of the previous row
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t end = i;
    while (end < runs.size() && runs[end].y == runs[i].y) ++end;
    std::size_t j = prev;
    while (j < i && runs[j].y < runs[i].y - 1) ++j;
    for (std::size_t k = i; k < end; ++k)
      for (std::size_t q = j; q < i; ++q)
        if (runs[q].y == runs[i].y - 1 && runs[q].x0 <= runs[k].x1 && runs[k].x0 <= runs[q].x1)
          parent[findRoot(parent, k)] = findRoot(parent, q);
    prev = i;
    i = end;
  }
  std::vector<std::size_t> groupOf(runs.size(), SIZE_MAX);
  std::vector<std::vector<PixelRun>> groups;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t root = findRoot(parent, i);
    if (groupOf[root] == SIZE_MAX) groupOf[root] = groups.size(), groups.emplace_back();
    groups[groupOf[root]].push_back(runs[i]);
  }
  return groups;
}

bool scanOrder(const PixelRun& a, const PixelRun& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; }

// The run of `runs` (scan order, disjoint) that holds pixel (x, y), or
// runs.size().
std::size_t runHolding(const std::vector<PixelRun>& runs, std::int32_t x, std::int32_t y) {
  const auto it = std::upper_bound(runs.begin(), runs.end(), PixelRun{y, x, x}, scanOrder);
  if (it == runs.begin()) return runs.size();
  const auto i = static_cast<std::size_t>(it - runs.begin()) - 1;
  return runs[i].y == y && x < runs[i].x1 ? i : runs.size();
}

// The sky under a piece, a + bx (x - cx) + by (y - cy) per channel, fitted
// to the untouched pixels round it: one level for a piece that spans a
// gradient (a merged crowd of stars, a deep frame's vignetting) would count
// the gradient as starlight on one side and sky on the other.
SkyPlane fitSkyPlane(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys,
                     const std::vector<double>& values, int nc) {
  SkyPlane plane;
  const std::size_t n = xs.size();
  const auto unc = static_cast<std::size_t>(nc);
  for (std::size_t i = 0; i < n; ++i) plane.cx += xs[i], plane.cy += ys[i];
  plane.cx /= static_cast<double>(n), plane.cy /= static_cast<double>(n);
  std::vector<std::uint8_t> use(n, 1);
  std::vector<double> residual(n);
  const auto fit = [&] {
    double sxx = 0, sxy = 0, syy = 0, sw = 0;
    double sv[3] = {0, 0, 0}, sxv[3] = {0, 0, 0}, syv[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      if (!use[i]) continue;
      const double dx = xs[i] - plane.cx, dy = ys[i] - plane.cy;
      sxx += dx * dx, sxy += dx * dy, syy += dy * dy, sw += 1;
      for (int c = 0; c < nc; ++c) {
        const double v = values[i * unc + static_cast<std::size_t>(c)];
        sv[c] += v, sxv[c] += dx * v, syv[c] += dy * v;
      }
    }
    // The slopes from the centred normal equations; none where the ring
    // gives no spread to fit them on.
    const double det = sxx * syy - sxy * sxy;
    const bool sloped = det > 1e-6 * (sxx * syy + 1);
    for (int c = 0; c < nc; ++c) {
      plane.bx[c] = sloped ? (syy * sxv[c] - sxy * syv[c]) / det : 0;
      plane.by[c] = sloped ? (sxx * syv[c] - sxy * sxv[c]) / det : 0;
      plane.a[c] = sw > 0 ? sv[c] / sw : 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      residual[i] = 0;
      for (int c = 0; c < nc; ++c) residual[i] += values[i * unc + static_cast<std::size_t>(c)] - plane.at(c, xs[i], ys[i]);
    }
  };
  const auto spread = [&](double& mid) {
    std::vector<double> r;
    for (std::size_t i = 0; i < n; ++i)
      if (use[i]) r.push_back(residual[i]);
    mid = middleValue(r);
    for (double& v : r) v = std::fabs(v - mid);
    return 1.4826 * middleValue(r);
  };
  fit();
  double mid = 0;
  const double sigma = spread(mid);
  // Again without what the first fit leaves far off: other stars' light.
  for (std::size_t i = 0; i < n; ++i) use[i] = std::fabs(residual[i] - mid) <= 3 * sigma;
  fit();
  // Each channel's level where half the ring lies below it, as a median
  // would put it, so that stars in the ring do not lift it.
  for (int c = 0; c < nc; ++c) {
    std::vector<double> r;
    for (std::size_t i = 0; i < n; ++i)
      if (use[i]) r.push_back(values[i * unc + static_cast<std::size_t>(c)] - plane.at(c, xs[i], ys[i]));
    plane.a[c] += middleValue(r);
  }
  for (std::size_t i = 0; i < n; ++i) {
    residual[i] = 0;
    for (int c = 0; c < nc; ++c) residual[i] += values[i * unc + static_cast<std::size_t>(c)] - plane.at(c, xs[i], ys[i]);
  }
  plane.noise = spread(mid);
  return plane;
}

// Fewer sky pixels round a piece than this give no trustworthy level.
constexpr std::size_t kMinRingPx = 16;
// The weight of the pass's result: the source's star light, averaged over
// (2 kSmoothPx + 1)^2 pixels, from kWeightFrom to kWeightTo times a pixel's
// noise. Averaged over 25 pixels the sky's noise passes the lower end in 7 %
// of them, and hardly ever the upper; a star's faint wings, which the pass
// must still erode or they would trail beside the rounded core, reach both.
constexpr std::int32_t kSmoothPx = 2;
constexpr double kWeightFrom = 0.3, kWeightTo = 0.7;
// A restored star stops just below where the finder calls a sample clipped
// (250 of 255): at full scale it would be measured as a clipped core, and
// its channels would lose their ratios.
constexpr double kFitFraction = 249.0 / 255.0;
// A profile's reach, in its sigmas: what lies beyond is below 1e-4 of it.
constexpr double kProfileSigmas = 4.5;

// The finder's least area: a star that keeps fewer pixels at least as
// bright as its faintest one before is lost to it.
constexpr int kFoundPx = 3;
// Whether the pass keeps a star is judged on the piece's own sky and
// noise, not the finder's map: a pixel more is asked before the star is
// left to the pass alone.
constexpr int kSurelyFoundPx = kFoundPx + 1;

}  // namespace

double restoredSigmaPx(const std::vector<Star>& stars) {
  std::vector<double> minor;
  minor.reserve(stars.size());
  for (const Star& s : stars) minor.push_back(s.minorVar);
  return std::max(0.7, 1.25 * std::sqrt(std::max(0.0, middleValue(minor))));
}

struct FluxKeeper::Fix {
  double below[3] = {0, 0, 0};  // how far the pass lowered the piece's sky
  double lost = 0;              // level sum the profiles give back
  // Each star's profile scale: 1 whole, less to fit; none without the flux.
  std::vector<double> scales;
  bool recolour = false;        // the stars' light in their cores' ratios
  // Per star, 1 where it keeps the source's pixels; empty for none.
  std::vector<std::uint8_t> keepSource;
};

FluxKeeper::FluxKeeper(const filter::PictureSource& before, const StarMask& mask,
                       const std::vector<PixelRun>& footprints, double sigmaPx)
    : FluxKeeper(ColourChannels(before), mask, footprints, sigmaPx) {}

std::int64_t FluxKeeper::restore(filter::PictureSink& after, bool keepFlux) const {
  ColourChannels channels(after);
  return restore(channels, keepFlux);
}

FluxKeeper::FluxKeeper(const ChannelRows& before, const StarMask& mask, const std::vector<PixelRun>& footprints,
                       double sigmaPx)
    : channels_(before.channels()), sigmaPx_(std::max(0.5, sigmaPx)) {
  const std::vector<PixelRun> runs = runsOf(mask);
  std::vector<std::vector<PixelRun>> groups = connectedGroups(runs);
  pieces_.resize(groups.size());
  // Each run's piece (the runs in scan order), to hand every footprint to
  // the piece that holds it.
  std::vector<std::pair<PixelRun, std::size_t>> byRun;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const PixelRun& r : groups[g]) byRun.push_back({r, g});
    pieces_[g].runs = std::move(groups[g]);
  }
  std::sort(byRun.begin(), byRun.end(), [](const auto& a, const auto& b) { return scanOrder(a.first, b.first); });
  std::vector<std::size_t> pieceOfRun(byRun.size());
  for (std::size_t i = 0; i < byRun.size(); ++i) pieceOfRun[i] = byRun[i].second;
  std::vector<std::vector<PixelRun>> pieceFootprints(pieces_.size());
  const std::int32_t w = before.widthPx(), h = before.heightPx();
  for (const PixelRun& f : footprints) {
    if (f.y < 0 || f.y >= h) continue;
    const std::int32_t x0 = std::max(0, f.x0), x1 = std::min(w, f.x1);
    if (x0 >= x1) continue;
    const std::size_t at = runHolding(runs, x0, f.y);
    if (at < runs.size()) pieceFootprints[pieceOfRun[at]].push_back({f.y, x0, std::min(x1, runs[at].x1)});
  }

  const int nc = channels_;
  const auto unc = static_cast<std::size_t>(nc);
  const double reach = kProfileSigmas * sigmaPx_;
  parallelFor(static_cast<std::int32_t>(pieces_.size()), 0, [&](std::int32_t index, int) {
    Piece& p = pieces_[static_cast<std::size_t>(index)];
    std::int32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (const PixelRun& r : p.runs) x0 = std::min(x0, r.x0), x1 = std::max(x1, r.x1), y0 = std::min(y0, r.y), y1 = std::max(y1, r.y + 1);
    constexpr std::int32_t kRingPx = std::max(2, kSmoothPx);
    x0 = std::max(0, x0 - kRingPx), x1 = std::min(w, x1 + kRingPx);
    y0 = std::max(0, y0 - kRingPx), y1 = std::min(h, y1 + kRingPx);
    const auto boxW = static_cast<std::size_t>(x1 - x0);
    std::vector<double> box(boxW * static_cast<std::size_t>(y1 - y0) * unc);
    std::vector<double> ring;
    std::vector<std::int32_t> ringX, ringY;
    for (std::int32_t y = y0; y < y1; ++y) {
      double* row = box.data() + static_cast<std::size_t>(y - y0) * boxW * unc;
      before.read(y, x0, x1 - x0, row);
      for (std::int32_t x = x0; x < x1; ++x) {
        if (mask.at(x, y)) continue;
        const double* v = row + static_cast<std::size_t>(x - x0) * unc;
        ring.insert(ring.end(), v, v + nc);
        ringX.push_back(x), ringY.push_back(y);
      }
    }
    // A piece with hardly any sky round it (a mask that covers the picture)
    // has no level to put back: it keeps what the pass wrote.
    if (ringX.size() < kMinRingPx) return;
    p.measured = true;
    p.sky = fitSkyPlane(ringX, ringY, ring, nc);
    p.noise = p.sky.noise;

    const auto excessAt = [&](std::int32_t x, std::int32_t y) {
      return sumOf(&box[(static_cast<std::size_t>(y - y0) * boxW + static_cast<std::size_t>(x - x0)) * unc], nc) -
             p.sky.level(nc, x, y);
    };
    // The source's pixels and each one's weight: the star's light, smoothed
    // so that the sky's noise seldom passes for it.
    for (const PixelRun& r : p.runs) {
      p.runStart.push_back(p.weight.size());
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        const double* v = &box[(static_cast<std::size_t>(r.y - y0) * boxW + static_cast<std::size_t>(x - x0)) * unc];
        p.before.insert(p.before.end(), v, v + nc);
        p.flux += sumOf(v, nc) - p.sky.level(nc, x, r.y);
        double smooth = 0;
        int n = 0;
        for (std::int32_t yy = std::max(y0, r.y - kSmoothPx); yy <= std::min(y1 - 1, r.y + kSmoothPx); ++yy)
          for (std::int32_t xx = std::max(x0, x - kSmoothPx); xx <= std::min(x1 - 1, x + kSmoothPx); ++xx) smooth += excessAt(xx, yy), ++n;
        smooth /= n;
        const double weight = p.noise > 0 ? (smooth - kWeightFrom * p.noise) / ((kWeightTo - kWeightFrom) * p.noise) : (smooth > 0 ? 1.0 : 0.0);
        p.weight.push_back(static_cast<float>(std::clamp(weight, 0.0, 1.0)));
      }
    }

    // The stars: the footprints' connected groups, each measured on the
    // source.
    std::vector<PixelRun>& feet = pieceFootprints[static_cast<std::size_t>(index)];
    std::sort(feet.begin(), feet.end(), scanOrder);
    double total = 0;
    for (std::vector<PixelRun>& group : connectedGroups(feet)) {
      Blob b;
      double sum = 0, sx = 0, sy = 0;
      for (const PixelRun& r : group)
        for (std::int32_t x = r.x0; x < r.x1; ++x) {
          const double e = excessAt(x, r.y);
          if (e <= 0) continue;
          sum += e, sx += e * x, sy += e * r.y;
        }
      if (!(sum > 0)) continue;
      b.x = sx / sum, b.y = sy / sum, b.share = sum;
      for (const PixelRun& r : group) {
        b.areaPx += r.x1 - r.x0;
        for (std::int32_t x = r.x0; x < r.x1; ++x) b.floor = std::min(b.floor, excessAt(x, r.y));
      }
      // Its colour: the channels' light over its footprint, each pixel
      // weighted by the star's light there (smoothed, so that a pixel's own
      // noise hardly sets its weight) as a fit of the star's profile would,
      // and signed: clipping each pixel's noise at 0 would tint a faint star
      // towards its weakest channel. An 8-bit trailed core alone holds too
      // few counts to give the ratios to a percent.
      double core[3] = {0, 0, 0};
      for (const PixelRun& r : group)
        for (std::int32_t x = r.x0; x < r.x1; ++x) {
          double smooth = 0;
          for (std::int32_t yy = std::max(y0, r.y - 1); yy <= std::min(y1 - 1, r.y + 1); ++yy)
            for (std::int32_t xx = std::max(x0, x - 1); xx <= std::min(x1 - 1, x + 1); ++xx) smooth += excessAt(xx, yy);
          if (!(smooth > 0)) continue;
          const double* v = &box[(static_cast<std::size_t>(r.y - y0) * boxW + static_cast<std::size_t>(x - x0)) * unc];
          for (int c = 0; c < nc; ++c) core[c] += smooth * (v[c] - p.sky.at(c, x, r.y));
        }
      for (double& c : core) c = std::max(0.0, c);
      const double coreSum = sumOf(core, nc);
      for (int c = 0; c < nc; ++c) b.ratio[c] = coreSum > 0 ? core[c] / coreSum : 1.0 / nc;
      b.norm = 0;
      for (const PixelRun& r : group)
        b.x0 = std::min(b.x0, r.x0), b.x1 = std::max(b.x1, r.x1), b.y0 = std::min(b.y0, r.y), b.y1 = std::max(b.y1, r.y + 1);
      total += b.share;
      p.blobs.push_back(std::move(b));
    }
    if (total > 0)
      for (Blob& b : p.blobs) b.share /= total;

    BlobCells& cells = p.cells;
    cells.cellPx = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil(reach)));
    cells.x0 = x0, cells.y0 = y0;
    cells.cols = (x1 - x0) / cells.cellPx + 1, cells.rows = (y1 - y0) / cells.cellPx + 1;
    const auto cellOf = [&](const Blob& b) {
      const std::int32_t i = std::clamp(static_cast<std::int32_t>(std::floor((b.x - x0) / cells.cellPx)), 0, cells.cols - 1);
      const std::int32_t j = std::clamp(static_cast<std::int32_t>(std::floor((b.y - y0) / cells.cellPx)), 0, cells.rows - 1);
      return static_cast<std::size_t>(j) * static_cast<std::size_t>(cells.cols) + static_cast<std::size_t>(i);
    };
    cells.start.assign(static_cast<std::size_t>(cells.cols) * static_cast<std::size_t>(cells.rows) + 1, 0);
    for (const Blob& b : p.blobs) ++cells.start[cellOf(b) + 1];
    for (std::size_t c = 1; c < cells.start.size(); ++c) cells.start[c] += cells.start[c - 1];
    cells.blobs.resize(p.blobs.size());
    std::vector<std::uint32_t> filled(cells.start.begin(), cells.start.end() - 1);
    for (std::size_t k = 0; k < p.blobs.size(); ++k) cells.blobs[filled[cellOf(p.blobs[k])]++] = static_cast<std::uint32_t>(k);
    // Each profile's sum over the piece: what is cut off at its edge is
    // given to the rest.
    for (const PixelRun& r : p.runs)
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        cells.near(x, r.y, [&](std::size_t k) {
          Blob& b = p.blobs[k];
          const double dx = x - b.x, dy = r.y - b.y;
          if (std::fabs(dx) <= reach && std::fabs(dy) <= reach) b.norm += std::exp(-(dx * dx + dy * dy) / (2 * sigmaPx_ * sigmaPx_));
        });
  });
}

void FluxKeeper::shape(const Piece& p, const Fix& fix, std::size_t run, std::size_t at, double* values) const {
  const int nc = channels_;
  const auto unc = static_cast<std::size_t>(nc);
  const PixelRun& r = p.runs[run];
  const double twoVar = 2 * sigmaPx_ * sigmaPx_;
  const double reach = kProfileSigmas * sigmaPx_;
  for (std::int32_t x = r.x0; x < r.x1; ++x, ++at, values += nc) {
    const double* before = &p.before[at * unc];
    double wt = p.weight[at];
    if (!fix.keepSource.empty() && wt > 0)
      p.cells.near(x, r.y, [&](std::size_t k) {
        const Blob& b = p.blobs[k];
        if (fix.keepSource[k] && x >= b.x0 - 1 && x <= b.x1 && r.y >= b.y0 - 1 && r.y <= b.y1) wt = 0;
      });
    if (wt == 0) {
      // The source's own values, whatever the pass wrote (a NaN included).
      std::copy(before, before + nc, values);
      continue;
    }
    double passed[3];
    for (int c = 0; c < nc; ++c) passed[c] = values[c] - fix.below[c];
    if (fix.recolour && nc == 3) {
      // The darkest sample of each window is the darkest by level, and its
      // channels' noise then tints a faint core: the star's light takes
      // its core's ratios back.
      double excess = 0;
      for (int c = 0; c < nc; ++c) excess += passed[c] - p.sky.at(c, x, r.y);
      const Blob* nearest = nullptr;
      double best = std::numeric_limits<double>::infinity();
      p.cells.near(x, r.y, [&](std::size_t k) {
        const Blob& b = p.blobs[k];
        const double d = (x - b.x) * (x - b.x) + (r.y - b.y) * (r.y - b.y);
        if (d < best) best = d, nearest = &b;
      });
      if (nearest != nullptr && excess > 2 * p.noise)
        for (int c = 0; c < nc; ++c) passed[c] = p.sky.at(c, x, r.y) + excess * nearest->ratio[c];
    }
    for (int c = 0; c < nc; ++c) values[c] = wt * passed[c] + (1 - wt) * before[c];
    if (fix.scales.empty()) continue;
    p.cells.near(x, r.y, [&](std::size_t k) {
      const Blob& b = p.blobs[k];
      const double dx = x - b.x, dy = r.y - b.y;
      if (!(fix.scales[k] > 0) || std::fabs(dx) > reach || std::fabs(dy) > reach) return;
      const double g = fix.scales[k] * fix.lost * b.share * std::exp(-(dx * dx + dy * dy) / twoVar) / b.norm;
      for (int c = 0; c < nc; ++c) values[c] += g * b.ratio[c];
    });
  }
}

std::int64_t FluxKeeper::restore(ChannelRows& after, bool keepFlux) const {
  // Each piece measured on the threads (reads only), then written back on
  // this one: two pieces may share a row, and a picture of a few bits a
  // pixel packs neighbours into one byte.
  const int nc = channels_;
  const auto unc = static_cast<std::size_t>(nc);
  const double full = after.fullScale();
  std::vector<Fix> fixes(pieces_.size());
  std::vector<std::int64_t> fitted(pieces_.size(), 0);
  parallelFor(static_cast<std::int32_t>(pieces_.size()), 0, [&](std::int32_t index, int) {
    const Piece& p = pieces_[static_cast<std::size_t>(index)];
    Fix& fix = fixes[static_cast<std::size_t>(index)];
    if (!p.measured) return;
    // The pass's result, and how far the darkest samples lowered the sky in
    // it: the median, over what is not the star's light.
    std::vector<double> values;
    std::vector<double> sky[3];
    for (const PixelRun& r : p.runs) {
      const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0) * unc;
      values.resize(values.size() + n);
      double* v = values.data() + values.size() - n;
      after.read(r.y, r.x0, r.x1 - r.x0, v);
      for (std::size_t i = 0; i < n; i += unc) {
        const std::int32_t x = r.x0 + static_cast<std::int32_t>(i / unc);
        if (sumOf(&v[i], nc) - p.sky.level(nc, x, r.y) <= 2 * p.noise)
          for (int c = 0; c < nc; ++c) sky[c].push_back(v[i + static_cast<std::size_t>(c)] - p.sky.at(c, x, r.y));
      }
    }
    for (int c = 0; c < nc; ++c) fix.below[c] = middleValue(sky[c]);
    fix.recolour = keepFlux;
    std::vector<double> shaped = values;
    std::size_t at = 0;
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
      shape(p, fix, k, at, shaped.data() + at * unc);
      at += static_cast<std::size_t>(p.runs[k].x1 - p.runs[k].x0);
    }
    double light = 0;
    at = 0;
    for (const PixelRun& r : p.runs)
      for (std::int32_t x = r.x0; x < r.x1; ++x, ++at) light += sumOf(&shaped[at * unc], nc) - p.sky.level(nc, x, r.y);

    // Whether the finder would find star k again in `shaped`: areaPx of
    // its pixels at least as bright as the faintest it was found on
    // before, which is where the threshold lay.
    const auto found = [&](std::size_t k, int areaPx) {
      const Blob& b = p.blobs[k];
      int above = 0;
      for (std::int32_t y = b.y0 - 1; y <= b.y1; ++y)
        for (std::int32_t x = b.x0 - 1; x <= b.x1; ++x) {
          const std::size_t run = runHolding(p.runs, x, y);
          if (run == p.runs.size()) continue;
          const std::size_t i = p.runStart[run] + static_cast<std::size_t>(x - p.runs[run].x0);
          above += sumOf(&shaped[i * unc], nc) - p.sky.level(nc, x, y) >= b.floor;
        }
      return above >= areaPx;
    };
    fix.lost = p.flux - light;
    // Without --keep-flux only the stars the pass would lose get their light
    // back (the darkest of 2d noisy samples lies below a faint trail's ends).
    std::vector<double> wanted(p.blobs.size(), 1.0);
    if (!keepFlux)
      for (std::size_t k = 0; k < p.blobs.size(); ++k) wanted[k] = found(k, kSurelyFoundPx) ? 0.0 : 1.0;
    const bool restoring = fix.lost > 0 && std::any_of(wanted.begin(), wanted.end(), [](double v) { return v > 0; });
    if (restoring) {
      // The profiles alone, and how much of them fits under full scale:
      // each star's as much as every pixel it reaches allows (a clipped
      // neighbour in the same piece does not hold back a faint star).
      Fix whole = fix;
      whole.scales = wanted;
      std::vector<double> lit = values;
      at = 0;
      for (std::size_t k = 0; k < p.runs.size(); ++k) {
        shape(p, whole, k, at, lit.data() + at * unc);
        at += static_cast<std::size_t>(p.runs[k].x1 - p.runs[k].x0);
      }
      const double ceiling = kFitFraction * full;
      const double reach = kProfileSigmas * sigmaPx_;
      fix.scales = whole.scales;
      at = 0;
      for (const PixelRun& r : p.runs)
        for (std::int32_t x = r.x0; x < r.x1; ++x, ++at) {
          double room = 1;
          for (std::size_t i = at * unc; i < (at + 1) * unc; ++i) {
            const double added = lit[i] - shaped[i];
            if (added > 0) room = std::min(room, std::max(0.0, ceiling - shaped[i]) / added);
          }
          if (room >= 1) continue;
          p.cells.near(x, r.y, [&](std::size_t k) {
            if (std::fabs(x - p.blobs[k].x) <= reach && std::fabs(r.y - p.blobs[k].y) <= reach)
              fix.scales[k] = std::min(fix.scales[k], room);
          });
        }
      for (std::size_t k = 0; k < p.blobs.size(); ++k)
        fitted[static_cast<std::size_t>(index)] += wanted[k] > 0 && fix.scales[k] < 1 - 1e-9;
      shaped = values;
      at = 0;
      for (std::size_t k = 0; k < p.runs.size(); ++k) {
        shape(p, fix, k, at, shaped.data() + at * unc);
        at += static_cast<std::size_t>(p.runs[k].x1 - p.runs[k].x0);
      }
    }
    // A star still lost keeps the source's pixels round its footprint: one
    // found on a few pixels of luck in the noise loses them to any
    // lowering, and no round profile of its light clears the threshold.
    for (std::size_t k = 0; k < p.blobs.size(); ++k) {
      if (found(k, kFoundPx)) continue;
      if (fix.keepSource.empty()) fix.keepSource.assign(p.blobs.size(), 0);
      fix.keepSource[k] = 1;
    }
  });

  std::vector<double> values;
  for (std::size_t index = 0; index < pieces_.size(); ++index) {
    const Piece& p = pieces_[index];
    if (!p.measured) continue;
    std::size_t at = 0;
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
      const PixelRun& r = p.runs[k];
      values.resize(static_cast<std::size_t>(r.x1 - r.x0) * unc);
      after.read(r.y, r.x0, r.x1 - r.x0, values.data());
      shape(p, fixes[index], k, at, values.data());
      after.write(r.y, r.x0, r.x1 - r.x0, values.data());
      at += static_cast<std::size_t>(r.x1 - r.x0);
    }
  }
  return std::accumulate(fitted.begin(), fitted.end(), std::int64_t{0});
}

}  // namespace destreak::stars
