#include "stars/star_sample.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "platform/worker_pool.h"
#include "stars/level_image.h"

namespace destreak::stars {
namespace {

// How far past its core a block keeps a star: well beyond the few
// hundredths of a pixel that a centroid moves with the margin's background.
constexpr double kReachPx = 1.0;
constexpr double kSameStarPx = 1.0;

// A rectangle of another view, with its own coordinates; its levels are the
// picture's own when the picture gives them.
class RegionView : public filter::PictureSource {
 public:
  RegionView(const filter::PictureSource& picture, const PixelRect& region) : picture_(picture), r_(region) {}
  std::int32_t widthPx() const override { return r_.widthPx; }
  std::int32_t heightPx() const override { return r_.heightPx; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override { return picture_.pixel(x + r_.x, y + r_.y); }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    picture_.readRow(y + r_.y, x0 + r_.x, n, out);
  }
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, filter::ColourWord* out) const override {
    picture_.readColumn(x + r_.x, y0 + r_.y, n, out);
  }

 private:
  const filter::PictureSource& picture_;
  PixelRect r_;
};

class DeepRegionView final : public RegionView, public LevelRows {
 public:
  DeepRegionView(const filter::PictureSource& picture, const LevelRows& levels, const PixelRect& region)
      : RegionView(picture, region), levels_(levels), r_(region) {}
  void readLevels(std::int32_t y, std::int32_t x0, std::int32_t n, float* levels, std::uint8_t* flags,
                  int saturatedChannel) const override {
    levels_.readLevels(y + r_.y, x0 + r_.x, n, levels, flags, saturatedChannel);
  }
  double levelQuantum() const override { return levels_.levelQuantum(); }

 private:
  const LevelRows& levels_;
  PixelRect r_;
};

std::int32_t blockCount(std::int32_t lengthPx, std::int32_t blockPx) {
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(static_cast<double>(lengthPx) / blockPx)));
}
std::int32_t blockStart(std::int32_t lengthPx, std::int32_t blocks, std::int32_t i) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(lengthPx) * i / blocks);
}

// The cell of index i among n when the axis is cut into 2^m cells.
std::int64_t cellOf(std::int32_t i, std::int32_t n, int m) { return (static_cast<std::int64_t>(i) << m) / n; }

// The first m such that i is the first index of its cell (every index is
// by the m where cells are no wider than one index).
int firstLevel(std::int32_t i, std::int32_t n) {
  int m = 0;
  while (i > 0 && cellOf(i, n, m) == cellOf(i - 1, n, m)) ++m;
  return m;
}

// The cells of a 2^m x 2^m cut in van der Corput order: the bits of the
// cell's coordinates, coarsest first, interleaved and read backwards, so
// that consecutive cells fall in different halves, quarters and so on.
std::uint64_t spreadKey(std::int64_t u, std::int64_t v, int m) {
  std::uint64_t key = 0;
  for (int b = 0; b < m; ++b) {
    const int from = m - 1 - b;  // coarsest first
    key |= static_cast<std::uint64_t>((v >> from) & 1) << (2 * b);
    key |= static_cast<std::uint64_t>((u >> from) & 1) << (2 * b + 1);
  }
  return key;
}

void addCounts(StarCensus& into, const StarCensus& c) {
  into.detections += c.detections;
  into.nearEdge += c.nearEdge;
  into.saturated += c.saturated;
  into.tooSmall += c.tooSmall;
  into.tooLarge += c.tooLarge;
  into.crowded += c.crowded;
  into.unmeasurable += c.unmeasurable;
}

}  // namespace

std::vector<std::int32_t> spreadOrder(std::int32_t cols, std::int32_t rows) {
  cols = std::max(1, cols);
  rows = std::max(1, rows);
  // A block comes up in round m when it is the first block of its cell at
  // m and at no coarser cut.
  std::vector<int> colLevel(static_cast<std::size_t>(cols)), rowLevel(static_cast<std::size_t>(rows));
  for (std::int32_t i = 0; i < cols; ++i) colLevel[static_cast<std::size_t>(i)] = firstLevel(i, cols);
  for (std::int32_t j = 0; j < rows; ++j) rowLevel[static_cast<std::size_t>(j)] = firstLevel(j, rows);
  std::vector<std::tuple<int, std::uint64_t, std::int32_t>> keyed;
  keyed.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  for (std::int32_t j = 0; j < rows; ++j)
    for (std::int32_t i = 0; i < cols; ++i) {
      const int m = std::max(colLevel[static_cast<std::size_t>(i)], rowLevel[static_cast<std::size_t>(j)]);
      keyed.emplace_back(m, spreadKey(cellOf(i, cols, m), cellOf(j, rows, m), m), j * cols + i);
    }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::int32_t> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(std::get<2>(k));
  return order;
}

std::vector<PixelRect> blockCores(std::int32_t widthPx, std::int32_t heightPx, const SampleOptions& sample) {
  const std::int32_t w = std::max(0, widthPx), h = std::max(0, heightPx);
  const std::int32_t blockPx = std::max(16, sample.blockPx);
  const std::int32_t cols = blockCount(w, blockPx), rows = blockCount(h, blockPx);
  std::vector<PixelRect> cores;
  for (const std::int32_t b : spreadOrder(cols, rows)) {
    const std::int32_t i = b % cols, j = b / cols;
    const std::int32_t x0 = blockStart(w, cols, i), y0 = blockStart(h, rows, j);
    cores.push_back({x0, y0, blockStart(w, cols, i + 1) - x0, blockStart(h, rows, j + 1) - y0});
  }
  return cores;
}

StarSample sampleStars(const filter::PictureSource& picture, const StarOptions& options, const SampleOptions& sample) {
  const std::int32_t w = std::max(0, picture.widthPx()), h = std::max(0, picture.heightPx());
  const std::int32_t blockPx = std::max(16, sample.blockPx);
  const std::int32_t cols = blockCount(w, blockPx), rows = blockCount(h, blockPx);
  const std::int32_t blocks = cols * rows;
  const std::int32_t minBlocks = std::max(1, sample.minBlocks);
  StarSample out;
  if (w == 0 || h == 0 || blocks < 2 * minBlocks) {
    out.census = findStars(picture, options);
    out.cores = {{0, 0, w, h}};
    return out;
  }
  out.blocks = blocks;

  const std::vector<PixelRect> cores = blockCores(w, h, sample);
  const auto coreOf = [&](std::int32_t k) { return cores[static_cast<std::size_t>(k)]; };
  const std::int32_t margin = std::max(0, sample.marginPx);
  const LevelRows* deep = levelRowsOf(picture);
  // Each block on one thread, the blocks on all of them: a block is too
  // small to share, and one thread measures it exactly as many would.
  StarOptions one = options;
  one.threads = 1;
  std::vector<StarCensus> found(static_cast<std::size_t>(blocks));
  const auto measureBlock = [&](std::int32_t k) {
    const PixelRect core = coreOf(k);
    const std::int32_t vx0 = std::max(0, core.x - margin), vy0 = std::max(0, core.y - margin);
    const std::int32_t vx1 = std::min(w, core.x + core.widthPx + margin);
    const std::int32_t vy1 = std::min(h, core.y + core.heightPx + margin);
    const PixelRect view{vx0, vy0, vx1 - vx0, vy1 - vy0}, inView{core.x - vx0, core.y - vy0, core.widthPx, core.heightPx};
    StarCensus c = deep != nullptr ? findStarsIn(DeepRegionView(picture, *deep, view), inView, kReachPx, one)
                                   : findStarsIn(RegionView(picture, view), inView, kReachPx, one);
    for (Star& s : c.stars) {
      s.x += vx0;
      s.y += vy0;
    }
    found[static_cast<std::size_t>(k)] = std::move(c);
  };

  // Blocks join the sample in visiting order. A star that two blocks kept
  // lies on their common border, seen a hair apart by each; kept stars are
  // isolated, so two of them from different blocks that close are one star.
  struct BorderStar {
    double x, y;
    std::int32_t block;
  };
  std::vector<BorderStar> borderStars;
  const auto join = [&](std::int32_t k) {
    const PixelRect core = coreOf(k);
    StarCensus& c = found[static_cast<std::size_t>(k)];
    addCounts(out.census, c);
    for (const Star& s : c.stars) {
      // Both copies of a star lie within kReachPx beyond or kSameStarPx
      // inside their own block's border.
      constexpr double kBand = kReachPx + kSameStarPx;
      const bool border = s.x < core.x + kBand || s.x >= core.x + core.widthPx - kBand ||
                          s.y < core.y + kBand || s.y >= core.y + core.heightPx - kBand;
      if (border) {
        const bool seen = std::any_of(borderStars.begin(), borderStars.end(), [&](const BorderStar& t) {
          return t.block != k && std::hypot(t.x - s.x, t.y - s.y) < kSameStarPx;
        });
        if (seen) continue;
        borderStars.push_back({s.x, s.y, k});
      }
      out.census.stars.push_back(s);
    }
    c = {};
  };

  // Rounds of blocks, each measured in parallel; the sample is the shortest
  // prefix of the order that holds enough stars, whatever the rounds were,
  // so a round that overshoots costs time but never changes the result.
  const std::int32_t threads = resolveThreads(options.threads);
  std::int32_t measured = 0, chosen = 0;
  std::int64_t have = 0;
  std::int32_t next = std::min(blocks, std::max(minBlocks, threads));
  while (chosen == 0) {
    const std::int32_t first = measured;
    parallelFor(next - first, options.threads, [&](std::int32_t k, int) { measureBlock(first + k); });
    for (std::int32_t k = first; k < next && chosen == 0; ++k) {
      join(k);
      have = static_cast<std::int64_t>(out.census.stars.size());
      if (k + 1 >= minBlocks && have >= sample.enoughStars) chosen = k + 1;
    }
    measured = next;
    if (chosen == 0 && measured == blocks) chosen = blocks;
    if (chosen != 0) break;
    // Enough blocks for the stars still missing at the density so far, a
    // quarter more for luck, and at least one a thread; double when no star
    // has come up yet.
    const double perBlock = static_cast<double>(have) / measured;
    const double wanted = perBlock > 0 ? 1.25 * static_cast<double>(sample.enoughStars - have) / perBlock : measured;
    const auto more = static_cast<std::int32_t>(std::min<double>(blocks, std::ceil(wanted)));
    next = std::min(blocks, measured + std::max(threads, more));
  }

  out.blocksMeasured = chosen;
  for (std::int32_t k = 0; k < chosen; ++k) out.cores.push_back(coreOf(k));
  return out;
}

}  // namespace destreak::stars
