/*
 * Runs a picture and step through two implementations of the filter passes and reports where they
 * part. Both sets of planes first get identical garbage, each side then works on its own copy of
 * the picture, and errors, captions, plane cells and pixels are compared in that order. The
 * in-memory picture checks the bounds of its accesses, so a stray one becomes an error text in
 * that comparison; the icon throws on every pixel access. The planes are one shared object that
 * keeps its contents between tests.
 */
#include "test_pictures.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <tuple>

#include "platform/errors.h"

namespace destreak::filter::testing {

MemoryPicture::MemoryPicture(std::int32_t w, std::int32_t h, ColourWord fill)
    : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h, fill) {}

MemoryPicture::MemoryPicture(std::int32_t w, std::int32_t h, std::vector<ColourWord> pixels)
    : w_(w), h_(h), px_(std::move(pixels)) {
  // Checks px_ because the parameter has already been moved from.
  if (px_.size() != static_cast<std::size_t>(w) * h) throw std::invalid_argument("pixel count");
}

// Written by hand because an atomic cannot be copied; a new member must be added here too or
// copies will lose it.
MemoryPicture::MemoryPicture(const MemoryPicture& other)
    : w_(other.w_), h_(other.h_), px_(other.px_), writes_(other.writes_.load()) {}

std::size_t MemoryPicture::index(std::int32_t x, std::int32_t y) const {
  checkRun(x, y, 1, 1);
  return static_cast<std::size_t>(y) * w_ + x;
}

// Takes a block of nx by ny cells. In a picture 8 wide, x = 6 with nx = 2 ends at 8 and passes, nx
// = 3 throws. An empty run passes even at the far edge.
void MemoryPicture::checkRun(std::int32_t x, std::int32_t y, std::int32_t nx, std::int32_t ny) const {
  if (x < 0 || y < 0 || nx < 0 || ny < 0 || x + nx > w_ || y + ny > h_) {
    throw std::out_of_range("pixel access outside the picture at " + std::to_string(x) + "," +
                            std::to_string(y));
  }
}

ColourWord MemoryPicture::pixel(std::int32_t x, std::int32_t y) const { return px_[index(x, y)]; }

void MemoryPicture::setPixel(std::int32_t x, std::int32_t y, ColourWord colour) {
  px_[index(x, y)] = colour;
  ++writes_;
}

void MemoryPicture::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, ColourWord* out) const {
  checkRun(x0, y, n, 1);
  std::memcpy(out, &px_[static_cast<std::size_t>(y) * w_ + x0], sizeof(ColourWord) * n);
}

void MemoryPicture::writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const ColourWord* in) {
  checkRun(x0, y, n, 1);
  std::memcpy(&px_[static_cast<std::size_t>(y) * w_ + x0], in, sizeof(ColourWord) * n);
  // Counts pixels, not calls, so a row of n weighs the same as n single writes.
  writes_ += n;
}

void MemoryPicture::readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, ColourWord* out) const {
  checkRun(x, y0, 1, n);
  // Cells of a column lie w_ words apart, so they are copied one by one where a row needs a single
  // memcpy.
  for (std::int32_t i = 0; i < n; ++i) out[i] = px_[static_cast<std::size_t>(y0 + i) * w_ + x];
}

void MemoryPicture::writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const ColourWord* in) {
  checkRun(x, y0, 1, n);
  for (std::int32_t i = 0; i < n; ++i) px_[static_cast<std::size_t>(y0 + i) * w_ + x] = in[i];
  writes_ += n;
}

void IconPicture::fail() const {
  // Counted before the throw, so the access shows even when the caller catches the error.
  ++accesses_;
  throw EInvalidOperation(Msg::NoCanvas);
}

TwinPlanes& TwinPlanes::shared() {
  static TwinPlanes planes;
  return planes;
}

namespace {

// Calls f(first, count) for the runs of cells of the region.
template <class F>
void forRegion(std::int32_t columns, std::int32_t rows, F f) {
  constexpr std::int32_t kTail = 8;
  rows = std::min(rows, kMaxPictureHeight);
  for (std::int32_t x = 0; x < columns; ++x) {
    // Near full height the head and the tail would meet or overlap, so the column is visited as
    // one run. Otherwise, with 38 rows, the runs are rows 0 to 37 and the last 8.
    if (rows >= kMaxPictureHeight - kTail) {
      f(cellIndex(x, 0), static_cast<std::size_t>(kMaxPictureHeight));
    } else {
      f(cellIndex(x, 0), static_cast<std::size_t>(rows));
      f(cellIndex(x, kMaxPictureHeight - kTail), static_cast<std::size_t>(kTail));
    }
  }
}

}  // namespace

void TwinPlanes::scramble(std::int32_t columns, std::uint32_t seed, std::int32_t rows) {
  // The generator treats seed 0 like seed 1; adding 1 keeps those two seeds apart.
  std::minstd_rand random(seed + 1);
  PlanesRef e = engine.ref(), r = reference.ref();
  forRegion(columns, rows, [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const auto word = static_cast<std::uint32_t>(random());
      e.colors[i] = r.colors[i] = static_cast<std::int32_t>(word * 2654435761u);
      // Garbage levels lie between -1063 and -1000, whereas an ordinary RGB colour has a level of
      // 0 to 765.
      e.levels[i] = r.levels[i] = -1000 - static_cast<std::int32_t>(word % 64);
    }
  });
}

std::string TwinPlanes::difference(std::int32_t columns, std::int32_t rows) {
  PlanesRef e = engine.ref(), r = reference.ref();
  std::string found;
  forRegion(columns, rows, [&](std::size_t first, std::size_t count) {
    // forRegion cannot be stopped early, so later runs return at once and the first difference is
    // kept.
    if (!found.empty()) return;
    for (const auto& [name, a, b] : {std::tuple{"colour", e.colors, r.colors}, std::tuple{"level", e.levels, r.levels}}) {
      if (std::memcmp(a + first, b + first, count * sizeof(std::int32_t)) == 0) continue;
      for (std::size_t i = first; i < first + count; ++i) {
        if (a[i] != b[i]) {
          // Planes are stored column after column: the quotient by the plane height is the column,
          // the remainder the row.
          found = std::string(name) + " cell (" + std::to_string(i / kMaxPictureHeight) + ", " +
                  std::to_string(i % kMaxPictureHeight) + "): engine " + std::to_string(a[i]) +
                  ", transcription " + std::to_string(b[i]);
          return;
        }
      }
    }
  });
  return found;
}

}  // namespace destreak::filter::testing

#include <gtest/gtest.h>

#include "filter/reference_passes.h"

namespace destreak::filter::testing {

Outcome applyBoth(const MemoryPicture& start, std::int32_t stepX, std::int32_t stepY, int threads,
                  std::uint32_t seed) {
  const std::int32_t w = start.widthPx(), h = start.heightPx();
  // Eight extra columns and rows reveal writes just outside the picture. The clamp keeps the
  // region inside the planes: width 0 gives 8 columns, the full plane width stays as it is.
  const std::int32_t columns = std::clamp(w + 8, 8, kMaxPictureWidth);
  const std::int32_t rows = std::clamp(h + 8, 8, kMaxPictureHeight);
  TwinPlanes& planes = TwinPlanes::shared();
  planes.scramble(columns, seed, rows);

  MemoryPicture engine(start), reference(start);
  CaptionLog engineLog, referenceLog;
  // A throw in the sampling pass skips the darkest pass, on both sides alike, and what was written
  // up to then is still compared.
  const std::string engineError = errorOf([&] {
    samplingPass(engine, w, h, planes.engine.ref(), engineLog.fn(), {threads});
    darkestPass(engine, stepX, stepY, w, h, planes.engine.ref(), engineLog.fn(), {threads});
  });
  const std::string referenceError = errorOf([&] {
    reference::samplingPass(reference, w, h, planes.reference.ref(), referenceLog.fn());
    reference::darkestPass(reference, stepX, stepY, w, h, planes.reference.ref(), referenceLog.fn());
  });
  const std::string where = "picture " + std::to_string(w) + " x " + std::to_string(h) + ", step (" +
                            std::to_string(stepX) + ", " + std::to_string(stepY) + "), " +
                            std::to_string(threads) + " threads";
  EXPECT_EQ(engineError, referenceError) << where;
  EXPECT_EQ(engineLog.texts, referenceLog.texts) << where;
  // Needs the same columns and rows as the scramble above; cells beyond them may still differ from
  // earlier runs.
  EXPECT_EQ(planes.difference(columns, rows), "") << where;
  // Pixels are searched only after the whole pictures differ, and only the first mismatch is
  // reported, to keep the output short.
  if (!(engine == reference)) {
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        if (engine.at(x, y) != reference.at(x, y)) {
          ADD_FAILURE() << where << ": pixel (" << x << ", " << y << ") engine " << engine.at(x, y)
                        << ", transcription " << reference.at(x, y);
          return {engine, engineLog.texts, engineError};
        }
      }
    }
  }
  return {engine, engineLog.texts, engineError};
}

}  // namespace destreak::filter::testing
