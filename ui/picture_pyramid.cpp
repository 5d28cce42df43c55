#include "ui/picture_pyramid.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/worker_pool.h"

namespace destreak {
namespace {

constexpr int kMaxFirstLevel = 8;

QSize reduced(QSize size, int k) {
  const int f = 1 << k;
  return {(size.width() + f - 1) / f, (size.height() + f - 1) / f};
}

int levelCount(QSize size, int first) {
  int n = 1;
  for (QSize s = reduced(size, first); std::max(s.width(), s.height()) > PicturePyramid::kSmallestSidePx; ++n) {
    s = reduced(s, 1);
  }
  return n;
}

// Sums of 8-bit channels over up to 2^8 x 2^8 pixels stay within 32 bits.
struct Sum {
  std::uint32_t r = 0, g = 0, b = 0, n = 0;
  void add(QRgb c) { r += qRed(c), g += qGreen(c), b += qBlue(c), ++n; }
  QRgb mean() const { return qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n); }
};

// Output rows [row0, row1) of `out` as the f x f means of `pixels`. Source
// rows are read in bands of at least 64, so that a column-major plane is
// read in runs rather than one cell per column.
// `out` is written through its bits only: several threads share it. Each
// worker keeps its own scratch from one band to the next.
struct Scratch {
  std::vector<QRgb> band;
  std::vector<Sum> sums;
};

bool reduceRows(const LoupePixels& pixels, int shift, uchar* outBits, qsizetype outStride, int outWidth, int row0,
                int row1, const std::atomic<bool>& cancel, Scratch& scratch) {
  const QSize size = pixels.size();
  const int f = 1 << shift;
  const int rowsPerBand = std::max(1, 64 / f);
  std::vector<QRgb>& band = scratch.band;
  std::vector<Sum>& sums = scratch.sums;
  band.resize(static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(rowsPerBand * f));
  sums.resize(static_cast<std::size_t>(outWidth));
  for (int r0 = row0; r0 < row1; r0 += rowsPerBand) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    const int r1 = std::min(row1, r0 + rowsPerBand);
    const int y0 = r0 * f, y1 = std::min(size.height(), r1 * f);
    pixels.readRgb(QRect(0, y0, size.width(), y1 - y0), band.data(), size.width());
    for (int r = r0; r < r1; ++r) {
      std::fill(sums.begin(), sums.end(), Sum{});
      for (int y = r * f; y < std::min(y1, (r + 1) * f); ++y) {
        const QRgb* line = band.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(size.width());
        for (int x = 0; x < size.width(); ++x) sums[static_cast<std::size_t>(x >> shift)].add(line[x]);
      }
      auto* target = reinterpret_cast<QRgb*>(outBits + r * outStride);
      for (int x = 0; x < outWidth; ++x) target[x] = sums[static_cast<std::size_t>(x)].mean();
    }
  }
  return true;
}

// The next level: 2 x 2 means of `from`.
QImage halve(const QImage& from) {
  const QSize size = reduced(from.size(), 1);
  QImage out(size, QImage::Format_RGB32);
  if (out.isNull()) return out;
  for (int r = 0; r < size.height(); ++r) {
    const auto* a = reinterpret_cast<const QRgb*>(from.constScanLine(2 * r));
    const auto* b = 2 * r + 1 < from.height() ? reinterpret_cast<const QRgb*>(from.constScanLine(2 * r + 1)) : nullptr;
    auto* target = reinterpret_cast<QRgb*>(out.scanLine(r));
    for (int x = 0; x < size.width(); ++x) {
      Sum s;
      for (const QRgb* line : {a, b}) {
        if (line == nullptr) continue;
        s.add(line[2 * x]);
        if (2 * x + 1 < from.width()) s.add(line[2 * x + 1]);
      }
      target[x] = s.mean();
    }
  }
  return out;
}

}  // namespace

std::size_t PicturePyramid::bytesFor(QSize size, int first) {
  std::size_t bytes = 0;
  QSize s = reduced(size, first);
  for (int i = 0; i < levelCount(size, first); ++i, s = reduced(s, 1)) {
    bytes += static_cast<std::size_t>(s.width()) * static_cast<std::size_t>(s.height()) * 4;
  }
  return bytes;
}

int PicturePyramid::firstLevelFor(QSize size, std::size_t ownBytes) {
  int first = 1;
  while (first < kMaxFirstLevel && 2 * bytesFor(size, first) > ownBytes + ownBytes / 2) ++first;
  return first;
}

std::optional<PicturePyramid> PicturePyramid::build(const LoupePixels& pixels, int first,
                                                    const std::atomic<bool>& cancel, int threads) {
  PicturePyramid out;
  out.size_ = pixels.size();
  out.first_ = first;
  if (out.size_.isEmpty()) return out;
  QImage level(reduced(out.size_, first), QImage::Format_RGB32);
  if (level.isNull()) return std::nullopt;  // no memory for it
  // The first reduction reads every pixel of the picture: shared out by
  // bands of rows on the program's worker threads. The coarser levels are a
  // quarter of the work each.
  const int rows = level.height();
  const int rowsPerItem = std::max(1, 64 >> first);
  std::atomic<bool> ok{true};
  uchar* bits = level.bits();
  const qsizetype stride = level.bytesPerLine();
  const int width = level.width();
  std::vector<Scratch> scratch(static_cast<std::size_t>(resolveThreads(threads)));
  parallelFor((rows + rowsPerItem - 1) / rowsPerItem, threads, [&](std::int32_t item, int worker) {
    const int row0 = item * rowsPerItem, row1 = std::min(rows, row0 + rowsPerItem);
    if (!reduceRows(pixels, first, bits, stride, width, row0, row1, cancel, scratch[static_cast<std::size_t>(worker)])) {
      ok = false;
    }
  });
  if (!ok) return std::nullopt;
  out.levels_.push_back(std::move(level));
  for (int i = 1; i < levelCount(out.size_, first); ++i) {
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    QImage next = halve(out.levels_.back());
    if (next.isNull()) break;  // the coarsest levels are missed only for want of memory
    out.levels_.push_back(std::move(next));
  }
  return out;
}

const QImage* PicturePyramid::level(int k) const {
  if (k < first_ || k > lastLevel()) return nullptr;
  return &levels_[static_cast<std::size_t>(k - first_)];
}

std::size_t PicturePyramid::bytes() const {
  std::size_t total = 0;
  for (const QImage& l : levels_) total += static_cast<std::size_t>(l.sizeInBytes());
  return total;
}

}  // namespace destreak
