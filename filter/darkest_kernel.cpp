#include "filter/darkest_kernel.h"

#include <algorithm>
#include <cstring>

#include "filter/darkest_rule.h"
#include "filter/level.h"
#include "filter/transpose.h"
#include "platform/cpu_features.h"

namespace destreak::filter {
namespace {

// Packed key: (level + kLevelBias) << kLevelShift | index, so that the
// lower of two keys is the one that holds the place under darkest_rule.h's
// rule: the lower level, and of equal levels the earlier index. The start
// key sits half a level below the start level (kHalfLevel), above every
// sample of the level below and below every sample of the start level,
// whatever their index. Every level a colour word can have is in
// [kMinLevel, kMaxLevel]; levels above the start level can never beat it,
// so they are capped at it. A window of more samples than the index holds
// (bands of a picture over 8193 pixels on each side) is searched a span of
// kSpanSamples at a time (searchLongRows).
constexpr int kIndexBits = 13;
constexpr std::int32_t kIndexMask = (1 << kIndexBits) - 1;
constexpr std::int32_t kHalfLevel = 1 << kIndexBits;
constexpr int kLevelShift = kIndexBits + 1;
constexpr std::int32_t kStartLevel = kColourStartLevel;
constexpr std::int32_t kLevelCap = kStartLevel;
constexpr std::int32_t kLevelBias = -kMinLevel;
static_assert((std::int64_t{kLevelCap} + kLevelBias + 1) << kLevelShift <= INT32_MAX);
static_assert(2 * (kMaxPictureHeight / 2) <= kIndexMask);
constexpr std::int32_t kSpanSamples = kIndexMask + 1;

// Rows per chunk: the 2d + 1 sample columns of a 64-column block then take
// a few hundred KiB at most, which stays in L2.
constexpr std::int32_t kChunkRows = 256;
// Column stride of the output tile, padded so that reading a row across the
// tile's columns does not land every column in the same cache sets.
constexpr std::int32_t kOutStride = kChunkRows + 16;

constexpr std::int32_t startKeyAt(std::int32_t index) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(kStartLevel - 1 + kLevelBias) << kLevelShift) |
                                   static_cast<std::uint32_t>(kHalfLevel | index));
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The search loop is the pass's hot spot; AVX2 has an 8-lane signed minimum
// where the x86-64 baseline needs a compare and a blend for each. Each search
// is built twice, for AVX2 and for the baseline, and the processor (or
// DESTREAK_SIMD=baseline, see cpu_features.h) picks one.
#define DESTREAK_AVX2_SEARCH 1
#endif

constexpr std::int32_t sampleKey(std::int32_t level, std::uint32_t tag) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(std::min(level, kLevelCap) + kLevelBias) << kLevelShift) | tag);
}
// The keys order samples as takesPlace does: the lower level first, of
// equal levels the earlier; no level at or above the start level beats it.
static_assert(sampleKey(5, 3) < sampleKey(5, 4));
static_assert(sampleKey(4, kIndexMask) < sampleKey(5, 0));
static_assert(sampleKey(kStartLevel - 1, kIndexMask) < startKeyAt(0));
static_assert(sampleKey(kStartLevel, 0) > startKeyAt(kIndexMask));
static_assert(sampleKey(kMaxLevel, 0) > startKeyAt(kIndexMask));
static_assert(sampleKey(kMinLevel, 0) >= 0);

// Eight lanes in the compilers' generic vector type: one AVX2 register, or
// two SSE2 ones on the x86-64 baseline. Written out rather than left to the
// auto-vectoriser, which interleaves samples in a way that stays scalar.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using ULanes = std::uint32_t __attribute__((vector_size(32)));
constexpr std::int32_t kLanes = 8;

[[gnu::always_inline]] inline Lanes laneMin(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_elementwise_min(a, b);
#else
  return a < b ? a : b;
#endif
}

[[gnu::always_inline]] inline Lanes loadLanes(const std::int32_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rows searched together: their running minima stay in registers across
// all the samples.
constexpr std::int32_t kGroupVectors = 4;
constexpr std::int32_t kGroupRows = kGroupVectors * kLanes;

// keys[i] := the packed minimum over the samples of row y0 + i.
[[gnu::always_inline]] inline void searchRowsBody(std::int32_t* keys, const std::int32_t* levelColumn,
                                                  const std::ptrdiff_t* flat, std::int32_t sampleCount,
                                                  std::int32_t rows, std::int32_t startKey) {
  const Lanes cap = Lanes{} + kLevelCap;
  const Lanes bias = Lanes{} + kLevelBias;
  std::int32_t i0 = 0;
  for (; i0 + kGroupRows <= rows; i0 += kGroupRows) {
    Lanes best[kGroupVectors];
    for (Lanes& b : best) b = Lanes{} + startKey;
    for (std::int32_t k = 0; k < sampleCount; ++k) {
      const std::int32_t* src = levelColumn + flat[k] + i0;
      const ULanes tag = ULanes{} + static_cast<std::uint32_t>(k);
      for (std::int32_t v = 0; v < kGroupVectors; ++v) {
        const Lanes level = laneMin(loadLanes(src + v * kLanes), cap);
        const Lanes key = reinterpret_cast<Lanes>((reinterpret_cast<ULanes>(level + bias) << kLevelShift) | tag);
        best[v] = laneMin(best[v], key);
      }
    }
    std::memcpy(keys + i0, best, sizeof best);
  }
  for (std::int32_t i = i0; i < rows; ++i) {
    std::int32_t best = startKey;
    for (std::int32_t k = 0; k < sampleCount; ++k) {
      best = std::min(best, sampleKey(levelColumn[flat[k] + i], static_cast<std::uint32_t>(k)));
    }
    keys[i] = best;
  }
}

using SearchRowsFn = void (*)(std::int32_t*, const std::int32_t*, const std::ptrdiff_t*, std::int32_t,
                              std::int32_t, std::int32_t);

void searchRowsBaseline(std::int32_t* keys, const std::int32_t* levelColumn, const std::ptrdiff_t* flat,
                        std::int32_t sampleCount, std::int32_t rows, std::int32_t startKey) {
  searchRowsBody(keys, levelColumn, flat, sampleCount, rows, startKey);
}
#if defined(DESTREAK_AVX2_SEARCH)
__attribute__((target("avx2"))) void searchRowsAvx2(std::int32_t* keys, const std::int32_t* levelColumn,
                                                    const std::ptrdiff_t* flat, std::int32_t sampleCount,
                                                    std::int32_t rows, std::int32_t startKey) {
  searchRowsBody(keys, levelColumn, flat, sampleCount, rows, startKey);
}
#endif

// Windows of more than kSpanSamples samples: each span is searched as a
// window of its own from the start key, and its winner takes the place of
// the best so far only at a strictly lower key above the index bits (a span
// none of whose samples beats the start gives the start key, which never
// does), so the earlier of equal levels stays: the rule over the whole
// window. winners[i] := the index in `flat` of row y0 + i's winner.
void searchLongRows(SearchRowsFn searchRows, std::int32_t* winners, std::int32_t* best, std::int32_t* keys,
                    const std::int32_t* levelColumn, const std::ptrdiff_t* flat, std::int32_t sampleCount,
                    std::int32_t startIndex, std::int32_t rows) {
  const std::int32_t startKey = startKeyAt(0);
  for (std::int32_t i = 0; i < rows; ++i) {
    best[i] = startKey & ~kIndexMask;
    winners[i] = startIndex;
  }
  for (std::int32_t k0 = 0; k0 < sampleCount; k0 += kSpanSamples) {
    searchRows(keys, levelColumn, flat + k0, std::min(kSpanSamples, sampleCount - k0), rows, startKey);
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::int32_t rank = keys[i] & ~kIndexMask;
      if (rank < best[i]) {
        best[i] = rank;
        winners[i] = k0 + (keys[i] & kIndexMask);
      }
    }
  }
}

// Short windows: out[i] := the colour at the winning sample of row y0 + i,
// chosen alongside the running minimum (a sample won where the minimum now
// equals its key, keys being distinct), so no per-row indexed load is
// needed. For long windows the extra load and select per sample cost more
// than the lookup they save.
constexpr std::int32_t kSelectMaxSamples = 8;

// GCC 12 wrongly reports the arrays of vectors below as maybe uninitialised
// in its AVX2 clone; every element is set before use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <SearchRowsFn kSearchRows>
[[gnu::always_inline]] inline void searchColoursBody(std::int32_t* out, std::int32_t* keys,
                                                     const std::int32_t* levelColumn,
                                                     const std::int32_t* colourColumn, const std::ptrdiff_t* flat,
                                                     std::int32_t sampleCount, std::int32_t startIndex,
                                                     std::int32_t rows, std::int32_t startKey) {
  const Lanes cap = Lanes{} + kLevelCap;
  const Lanes bias = Lanes{} + kLevelBias;
  const Lanes start = Lanes{} + startKey;
  std::int32_t i0 = 0;
  for (; i0 + kGroupRows <= rows; i0 += kGroupRows) {
    Lanes best[kGroupVectors], colour[kGroupVectors];
    for (std::int32_t v = 0; v < kGroupVectors; ++v) {
      best[v] = start;
      colour[v] = loadLanes(colourColumn + flat[startIndex] + i0 + v * kLanes);
    }
    for (std::int32_t k = 0; k < sampleCount; ++k) {
      const std::int32_t* levels = levelColumn + flat[k] + i0;
      const std::int32_t* colours = colourColumn + flat[k] + i0;
      const ULanes tag = ULanes{} + static_cast<std::uint32_t>(k);
      for (std::int32_t v = 0; v < kGroupVectors; ++v) {
        const Lanes level = laneMin(loadLanes(levels + v * kLanes), cap);
        const Lanes key = reinterpret_cast<Lanes>((reinterpret_cast<ULanes>(level + bias) << kLevelShift) | tag);
        best[v] = laneMin(best[v], key);
        const Lanes won = best[v] == key;
        colour[v] = (loadLanes(colours + v * kLanes) & won) | (colour[v] & ~won);
      }
    }
    std::memcpy(out + i0, colour, sizeof colour);
  }
  if (i0 == rows) return;
  kSearchRows(keys + i0, levelColumn + i0, flat, sampleCount, rows - i0, startKey);
  for (std::int32_t i = i0; i < rows; ++i) out[i] = colourColumn[i + flat[keys[i] & kIndexMask]];
}

void searchColoursBaseline(std::int32_t* out, std::int32_t* keys, const std::int32_t* levelColumn,
                           const std::int32_t* colourColumn, const std::ptrdiff_t* flat,
                           std::int32_t sampleCount, std::int32_t startIndex, std::int32_t rows,
                           std::int32_t startKey) {
  searchColoursBody<searchRowsBaseline>(out, keys, levelColumn, colourColumn, flat, sampleCount, startIndex,
                                        rows, startKey);
}
#if defined(DESTREAK_AVX2_SEARCH)
__attribute__((target("avx2"))) void searchColoursAvx2(std::int32_t* out, std::int32_t* keys,
                                                       const std::int32_t* levelColumn,
                                                       const std::int32_t* colourColumn,
                                                       const std::ptrdiff_t* flat, std::int32_t sampleCount,
                                                       std::int32_t startIndex, std::int32_t rows,
                                                       std::int32_t startKey) {
  searchColoursBody<searchRowsAvx2>(out, keys, levelColumn, colourColumn, flat, sampleCount, startIndex, rows,
                                    startKey);
}
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The searches this processor runs, chosen once.
struct Searches {
  SearchRowsFn rows = searchRowsBaseline;
  decltype(&searchColoursBaseline) colours = searchColoursBaseline;
};

const Searches& searches() {
  static const Searches chosen = [] {
    Searches s;
#if defined(DESTREAK_AVX2_SEARCH)
    if (cpuHasAvx2()) {
      s.rows = searchRowsAvx2;
      s.colours = searchColoursAvx2;
    }
#endif
    return s;
  }();
  return chosen;
}

// Cells [first, first + count) of column x in both planes, into the cache;
// clipped to the planes, so no address outside them is ever formed.
void prefetchRun(PlanesRef planes, std::int32_t x, std::ptrdiff_t first, std::ptrdiff_t count) {
  constexpr std::ptrdiff_t kLineCells = 16;
  const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(x) * planes.columnCells - planes.firstRow;
  const std::ptrdiff_t begin = std::max<std::ptrdiff_t>(column + first, 0);
  const std::ptrdiff_t end = std::min<std::ptrdiff_t>(column + first + count, static_cast<std::ptrdiff_t>(planes.cells));
  for (std::ptrdiff_t i = begin; i < end; i += kLineCells) {
    __builtin_prefetch(planes.levels + i);
    __builtin_prefetch(planes.colors + i);
  }
}

}  // namespace

DarkestSearch makeDarkestSearch(std::int32_t stepX, std::int32_t stepY, std::int32_t half,
                                std::int32_t widthPx, std::int32_t heightPx, std::int32_t columnCells) {
  DarkestSearch search;
  search.sampleCount = 2 * half;
  search.startIndex = static_cast<std::int32_t>(startOffsetIndex(half));
  search.offsets = sampleOffsets(stepX, stepY);
  for (const SampleOffset& o : search.offsets) {
    search.flat.push_back(static_cast<std::ptrdiff_t>(o.dx) * columnCells + o.dy);
    search.minDx = std::min(search.minDx, o.dx);
    search.maxDx = std::max(search.maxDx, o.dx);
    search.minDy = std::min(search.minDy, o.dy);
    search.maxDy = std::max(search.maxDy, o.dy);
  }
  search.x0 = half;
  search.x1 = widthPx - half;
  search.y0 = half;
  search.y1 = heightPx - half;
  if (half == 0) {
    // No sample: every pixel takes the colour at the offset h = 1, (X, Y),
    // which lies outside the picture along the edges it points to. Those
    // pixels keep their colour.
    const SampleOffset o = search.offsets[search.startIndex];
    search.x0 = std::max(0, -o.dx);
    search.x1 = widthPx - std::max(0, o.dx);
    search.y0 = std::max(0, -o.dy);
    search.y1 = heightPx - std::max(0, o.dy);
  }
  return search;
}

DarkestScratch::DarkestScratch()
    : keys(kChunkRows),
      out(static_cast<std::size_t>(kOutStride) * kDarkestBlockWidth),
      row(4 * kDarkestBlockWidth),
      best(kChunkRows),
      winners(kChunkRows) {}

void darkestColumns(PictureSink& picture, const DarkestSearch& search, std::int32_t x0,
                    std::int32_t x1, PlanesRef planes, DarkestScratch& scratch) {
  const std::int32_t xa = std::max(x0, search.x0);
  const std::int32_t xb = std::min(x1, search.x1);
  if (xa >= xb || search.y0 >= search.y1) return;
  const std::int32_t startKey = startKeyAt(search.startIndex);
  const std::ptrdiff_t* flat = search.flat.data();
  std::int32_t* keys = scratch.keys.data();
  std::int32_t* out = scratch.out.data();
  std::int32_t* row = scratch.row.data();
  const Searches& run = searches();

  for (std::int32_t y0 = search.y0; y0 < search.y1; y0 += kChunkRows) {
    const std::int32_t rows = std::min(kChunkRows, search.y1 - y0);
    // The column that enters the window next is a new run in both planes;
    // fetch it one column ahead (the first columns of a chunk up front).
    const std::ptrdiff_t runFirst = std::ptrdiff_t{y0} + search.minDy;
    const std::ptrdiff_t runCells = rows + search.maxDy - search.minDy;
    for (std::int32_t c = xa + search.minDx; c <= xa + search.maxDx; ++c) prefetchRun(planes, c, runFirst, runCells);
    // The chunk's picture rows are written once all its columns are done;
    // their lines are fetched meanwhile, a few rows for each column.
    const std::int32_t rowsPerColumn = (rows + (xb - xa) - 1) / (xb - xa);
    for (std::int32_t x = xa; x < xb; ++x) {
      if (x + 1 < xb) prefetchRun(planes, x + 1 + search.maxDx, runFirst, runCells);
      const std::int32_t fetchFrom = (x - xa) * rowsPerColumn;
      for (std::int32_t r = fetchFrom; r < std::min(rows, fetchFrom + rowsPerColumn); ++r) {
        picture.prefetchRow(y0 + r, xa, xb - xa, true);
      }
      const std::int32_t* levels = planes.levels + planes.cell(x, y0);
      const std::int32_t* colours = planes.colors + planes.cell(x, y0);
      std::int32_t* outColumn = out + static_cast<std::ptrdiff_t>(x - xa) * kOutStride;
      if (search.sampleCount <= kSelectMaxSamples) {
        run.colours(outColumn, keys, levels, colours, flat, search.sampleCount, search.startIndex, rows, startKey);
      } else if (search.sampleCount > kSpanSamples) {
        std::int32_t* winners = scratch.winners.data();
        searchLongRows(run.rows, winners, scratch.best.data(), keys, levels, flat, search.sampleCount,
                       search.startIndex, rows);
        for (std::int32_t i = 0; i < rows; ++i) outColumn[i] = colours[i + flat[winners[i]]];
      } else {
        run.rows(keys, levels, flat, search.sampleCount, rows, startKey);
        for (std::int32_t i = 0; i < rows; ++i) outColumn[i] = colours[i + flat[keys[i] & kIndexMask]];
      }
    }
    // The tile's columns back into picture rows, four rows at a time.
    const std::int32_t width = xb - xa;
    const std::int32_t quadWidth = width & ~3;
    std::int32_t i = 0;
    for (; i + 4 <= rows; i += 4) {
      for (std::int32_t j = 0; j < quadWidth; j += 4) {
        Quad quads[4];
        transposeQuads(out + static_cast<std::ptrdiff_t>(j) * kOutStride + i, kOutStride, quads);
        for (int r = 0; r < 4; ++r) storeQuad(row + r * kDarkestBlockWidth + j, quads[r]);
      }
      for (int r = 0; r < 4; ++r) {
        for (std::int32_t j = quadWidth; j < width; ++j) {
          row[r * kDarkestBlockWidth + j] = out[static_cast<std::ptrdiff_t>(j) * kOutStride + i + r];
        }
        picture.writeRow(y0 + i + r, xa, width, row + r * kDarkestBlockWidth);
      }
    }
    for (; i < rows; ++i) {
      for (std::int32_t j = 0; j < width; ++j) row[j] = out[static_cast<std::ptrdiff_t>(j) * kOutStride + i];
      picture.writeRow(y0 + i, xa, width, row);
    }
  }
}

}  // namespace destreak::filter
