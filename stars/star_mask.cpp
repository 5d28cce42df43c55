#include "stars/star_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "filter/sample_offsets.h"
#include "platform/worker_pool.h"

namespace destreak::stars {
namespace {

double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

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

// Fewer sky pixels round a piece than this give no trustworthy level.
constexpr std::size_t kMinRingPx = 16;

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

StarMask::StarMask(std::int32_t widthPx, std::int32_t heightPx)
    : w_(std::max(0, widthPx)), h_(std::max(0, heightPx)), cells_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_), 0) {}

std::int64_t StarMask::count() const noexcept {
  return std::count_if(cells_.begin(), cells_.end(), [](std::uint8_t c) { return c != 0; });
}

std::int32_t wingMarginPx(const std::vector<Star>& stars) {
  std::vector<double> minor;
  minor.reserve(stars.size());
  for (const Star& s : stars) minor.push_back(s.minorVar);
  const double fwhm = 2.3548200450309493 * std::sqrt(std::max(0.0, median(minor)));
  return std::max<std::int32_t>(2, static_cast<std::int32_t>(std::lround(2.5 * fwhm)));
}

StarMask makeStarMask(std::int32_t widthPx, std::int32_t heightPx, const std::vector<PixelRun>& footprints, Step step,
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
  // seed now holds the footprints grown by the margin; `wide` is reused.

  // Along the step: every position the filter samples from, h = -d .. d
  // (the window reaches d behind a pixel and d - 1 ahead; both ways, since
  // a pixel on either side of a star takes samples from it). The filter's
  // own offsets, so that the mask cannot miss a sample; h = 0 is (0, 0).
  std::vector<filter::SampleOffset> offsets{{0, 0}};
  if (filter::sampleWindow(step.x, step.y).half > 0) offsets = filter::sampleOffsets(step.x, step.y);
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

void MaskedSink::setPixel(std::int32_t x, std::int32_t y, filter::ColourWord colour) {
  if (mask_.at(x, y)) picture_.setPixel(x, y, colour);
}

void MaskedSink::writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) {
  const std::uint8_t* m = mask_.row(y) + x0;
  for (std::int32_t i = 0; i < n;) {
    if (!m[i]) {
      ++i;
      continue;
    }
    const std::int32_t a = i;
    while (i < n && m[i]) ++i;
    picture_.writeRow(y, x0 + a, i - a, in + a);
  }
}

void MaskedSink::writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const filter::ColourWord* in) {
  for (std::int32_t i = 0; i < n;) {
    if (!mask_.at(x, y0 + i)) {
      ++i;
      continue;
    }
    const std::int32_t a = i;
    while (i < n && mask_.at(x, y0 + i)) ++i;
    picture_.writeColumn(x, y0 + a, i - a, in + a);
  }
}

FluxKeeper::FluxKeeper(const filter::PictureSource& before, const StarMask& mask)
    : FluxKeeper(ColourChannels(before), mask) {}

void FluxKeeper::restore(filter::PictureSink& after, bool scaleLight) const {
  ColourChannels channels(after);
  restore(channels, scaleLight);
}

FluxKeeper::FluxKeeper(const ChannelRows& before, const StarMask& mask) : channels_(before.channels()) {
  const std::vector<PixelRun> runs = runsOf(mask);
  // The pieces: runs joined across neighbouring rows where they touch,
  // diagonals included.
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
        if (runs[q].x0 <= runs[k].x1 && runs[k].x0 <= runs[q].x1) parent[findRoot(parent, k)] = findRoot(parent, q);
    prev = i;
    i = end;
  }
  std::vector<std::size_t> pieceOf(runs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t root = findRoot(parent, i);
    if (pieceOf[root] == SIZE_MAX) pieceOf[root] = pieces_.size(), pieces_.emplace_back();
    pieces_[pieceOf[root]].runs.push_back(runs[i]);
  }

  const std::int32_t w = before.widthPx(), h = before.heightPx();
  const int nc = channels_;
  const auto unc = static_cast<std::size_t>(nc);
  parallelFor(static_cast<std::int32_t>(pieces_.size()), 0, [&](std::int32_t index, int) {
    Piece& p = pieces_[static_cast<std::size_t>(index)];
    std::vector<double> row;
    std::vector<double> ring[3];
    std::int32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (const PixelRun& r : p.runs) x0 = std::min(x0, r.x0), x1 = std::max(x1, r.x1), y0 = std::min(y0, r.y), y1 = std::max(y1, r.y + 1);
    constexpr std::int32_t kRingPx = 2;
    x0 = std::max(0, x0 - kRingPx), x1 = std::min(w, x1 + kRingPx);
    y0 = std::max(0, y0 - kRingPx), y1 = std::min(h, y1 + kRingPx);
    row.resize(static_cast<std::size_t>(x1 - x0) * unc);
    for (std::int32_t y = y0; y < y1; ++y) {
      before.read(y, x0, x1 - x0, row.data());
      for (std::int32_t x = x0; x < x1; ++x) {
        if (mask.at(x, y)) continue;
        for (int c = 0; c < nc; ++c) ring[c].push_back(row[static_cast<std::size_t>(x - x0) * unc + static_cast<std::size_t>(c)]);
      }
    }
    // A piece with hardly any sky round it (a mask that covers the picture)
    // has no level to put back: it keeps what the pass wrote.
    if (ring[0].size() < kMinRingPx) return;
    p.measured = true;
    // The ring's level spread: the median absolute deviation, as a sigma.
    std::vector<double> levels(ring[0].size());
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = nc == 1 ? ring[0][i] : ring[0][i] + ring[1][i] + ring[2][i];
    for (int c = 0; c < nc; ++c) p.background[c] = median(ring[c]);
    const double level = sumOf(p.background, nc);
    for (double& v : levels) v = std::fabs(v - level);
    p.noise = 1.4826 * median(levels);
    for (const PixelRun& r : p.runs) {
      row.resize(static_cast<std::size_t>(r.x1 - r.x0) * unc);
      before.read(r.y, r.x0, r.x1 - r.x0, row.data());
      for (std::size_t i = 0; i < row.size(); i += unc) p.flux += sumOf(&row[i], nc) - level;
    }
  });
}

void FluxKeeper::restore(ChannelRows& after, bool scaleLight) const {
  // Each piece measured on the threads (reads only), then written back on
  // this one: two pieces may share a row, and a picture of a few bits a
  // pixel packs neighbours into one byte.
  struct Fix {
    double below[3] = {0, 0, 0};  // the sky inside the piece after the pass
    double factor = 1;
  };
  const int nc = channels_;
  const auto unc = static_cast<std::size_t>(nc);
  const double full = after.fullScale();
  std::vector<Fix> fixes(pieces_.size());
  parallelFor(static_cast<std::int32_t>(pieces_.size()), 0, [&](std::int32_t index, int) {
    const Piece& p = pieces_[static_cast<std::size_t>(index)];
    Fix& fix = fixes[static_cast<std::size_t>(index)];
    if (!p.measured) return;
    std::vector<double> values;
    const double level = sumOf(p.background, nc);
    const double significant = 2 * p.noise;
    // The darkest samples have lowered it: the median of what is not the
    // star's light.
    std::vector<double> sky[3];
    for (const PixelRun& r : p.runs) {
      values.resize(static_cast<std::size_t>(r.x1 - r.x0) * unc);
      after.read(r.y, r.x0, r.x1 - r.x0, values.data());
      for (std::size_t i = 0; i < values.size(); i += unc)
        if (sumOf(&values[i], nc) - level <= significant)
          for (int c = 0; c < nc; ++c) sky[c].push_back(values[i + static_cast<std::size_t>(c)]);
    }
    for (int c = 0; c < nc; ++c) fix.below[c] = sky[c].empty() ? p.background[c] : median(sky[c]);
    if (!scaleLight) return;
    const double belowLevel = sumOf(fix.below, nc);

    // The star's light after the pass, over that sky, and how far each
    // pixel can be scaled before a channel passes full scale.
    struct Lit {
      double excess, room;
    };
    std::vector<Lit> lit;
    for (const PixelRun& r : p.runs) {
      values.resize(static_cast<std::size_t>(r.x1 - r.x0) * unc);
      after.read(r.y, r.x0, r.x1 - r.x0, values.data());
      for (std::size_t i = 0; i < values.size(); i += unc) {
        const double e = sumOf(&values[i], nc) - belowLevel;
        if (e <= significant) continue;
        Lit l{e, std::numeric_limits<double>::infinity()};
        for (int c = 0; c < nc; ++c) {
          const double ec = values[i + static_cast<std::size_t>(c)] - fix.below[c];
          if (ec > 0) l.room = std::min(l.room, (full - p.background[c]) / ec);
        }
        lit.push_back(l);
      }
    }
    const auto fluxAt = [&](double f) {
      double sum = 0;
      for (const Lit& l : lit) sum += std::min(f, std::max(1.0, l.room)) * l.excess;
      return sum;
    };
    if (lit.empty() || !(fluxAt(1) < p.flux)) return;
    // The flux grows with the factor: bisection, within what fits.
    double lo = 1, hi = 2;
    while (fluxAt(hi) < p.flux && hi < 1e4) hi *= 2;
    for (int k = 0; k < 50; ++k) ((fluxAt((lo + hi) / 2) < p.flux) ? lo : hi) = (lo + hi) / 2;
    fix.factor = hi;
  });

  // Written back: the sky at its level before the pass (its texture as the
  // pass left it), the star's light scaled on top of it.
  std::vector<double> values;
  for (std::size_t index = 0; index < pieces_.size(); ++index) {
    const Piece& p = pieces_[index];
    if (!p.measured) continue;
    const Fix& fix = fixes[index];
    const double significant = 2 * p.noise;
    for (const PixelRun& r : p.runs) {
      values.resize(static_cast<std::size_t>(r.x1 - r.x0) * unc);
      after.read(r.y, r.x0, r.x1 - r.x0, values.data());
      for (std::size_t i = 0; i < values.size(); i += unc) {
        double excess[3] = {0, 0, 0};
        for (int c = 0; c < nc; ++c) excess[c] = values[i + static_cast<std::size_t>(c)] - fix.below[c];
        double f = 1;
        if (sumOf(excess, nc) > significant) {
          f = fix.factor;
          for (int c = 0; c < nc; ++c)
            if (excess[c] > 0) f = std::min(f, std::max(1.0, (full - p.background[c]) / excess[c]));
        }
        for (int c = 0; c < nc; ++c) values[i + static_cast<std::size_t>(c)] = p.background[c] + f * excess[c];
      }
      after.write(r.y, r.x0, r.x1 - r.x0, values.data());
    }
  }
}

}  // namespace destreak::stars
