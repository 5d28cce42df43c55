#include "filter/passes.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "filter/column_blocks.h"
#include "filter/darkest_kernel.h"
#include "filter/sample_offsets.h"
#include "filter/sampling_kernel.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak::filter {
namespace {

std::int32_t blockCount(std::int32_t begin, std::int32_t end, std::int32_t width) {
  return (end - 1) / width - begin / width + 1;
}

// Columns per scheduled block of the darkest-pixel pass, a multiple of the
// kernel's block. Neighbouring blocks share the cache lines at their edges
// in every picture row they write, and two cores writing one line take
// turns owning it; so with several threads each block is a run of kernel
// blocks, about four per thread over the picture, which keeps those edges
// few while the progress still advances in many steps.
std::int32_t scheduleWidth(std::int32_t columns, int threads, std::int32_t kernelWidth) {
  if (threads <= 1) return kernelWidth;
  const std::int32_t wide = columns / (threads * 4) / kernelWidth * kernelWidth;
  return std::max(kernelWidth, wide);
}

}  // namespace

void samplingPass(const PictureSource& picture, std::int32_t widthPx, std::int32_t heightPx,
                  PlanesRef planes, const ProgressFn& progress, const EngineOptions& options) {
  if (!planes.holds(widthPx, heightPx)) throw std::invalid_argument("samplingPass: the planes do not hold the picture");
  if (widthPx <= 0) return;
  PercentReporter report(Phase::Sampling, widthPx, progress);
  // Column 0 is reported before any pixel is read, so a picture that
  // fails at its first pixel leaves exactly that report.
  report.at(0);
  if (heightPx <= 0) {
    report.each(1, widthPx);
    return;
  }
  const int threads = resolveThreads(options.threads);
  std::vector<SamplingScratch> scratch(static_cast<std::size_t>(
      std::min(threads, (widthPx + kSamplingBlockWidth - 1) / kSamplingBlockWidth)));
  runColumnBlocks(
      {0, widthPx, kSamplingBlockWidth, threads},
      [&](std::int32_t x0, std::int32_t x1, int worker) {
        sampleColumns(picture, x0, x1, 0, heightPx, planes, scratch[worker]);
      },
      // Each block's later columns, and the first column of the next one.
      [&](std::int32_t x0, std::int32_t x1) { report.each(x0 + 1, std::min(x1 + 1, widthPx)); });
}

void darkestPass(PictureSink& picture, std::int32_t stepX, std::int32_t stepY,
                 std::int32_t widthPx, std::int32_t heightPx, PlanesRef planes,
                 const ProgressFn& progress, const EngineOptions& options) {
  if (!planes.holds(widthPx, heightPx)) throw std::invalid_argument("darkestPass: the planes do not hold the picture");
  const SampleWindow window = sampleWindow(stepX, stepY);
  // Visited columns d .. W - d - 1; with X or Y = -2^31, d = 2^30 and none is.
  const std::int64_t firstColumn = window.half;
  const std::int64_t endColumn = std::int64_t{widthPx} - window.half;
  if (firstColumn >= endColumn) return;
  const auto begin = static_cast<std::int32_t>(firstColumn);
  const auto end = static_cast<std::int32_t>(endColumn);
  PercentReporter report(Phase::Darkest, widthPx, progress);
  report.at(begin);

  if (window.length == 0) {
    // X = Y = 0: the colour position of the first pixel is R(0 / 0), which
    // has no value. Nothing is written.
    if (heightPx > 0) throw EInvalidOp(Msg::InvalidOp);
    report.each(begin + 1, end);
    return;
  }
  if (2 * window.half + 1 > heightPx) {  // columns visited, no row is
    report.each(begin + 1, end);
    return;
  }

  const DarkestSearch search = makeDarkestSearch(stepX, stepY, static_cast<std::int32_t>(window.half),
                                                 widthPx, heightPx, planes.columnCells);
  const int threads = resolveThreads(options.threads);
  const std::int32_t width = scheduleWidth(end - begin, threads, kDarkestBlockWidth);
  std::vector<DarkestScratch> scratch(
      static_cast<std::size_t>(std::min(threads, blockCount(begin, end, width))));
  runColumnBlocks(
      {begin, end, width, threads},
      [&](std::int32_t x0, std::int32_t x1, int worker) {
        for (std::int32_t from = x0; from < x1;) {
          const std::int32_t to = std::min(x1, (from / kDarkestBlockWidth + 1) * kDarkestBlockWidth);
          darkestColumns(picture, search, from, to, planes, scratch[worker]);
          from = to;
        }
      },
      [&](std::int32_t x0, std::int32_t x1) { report.each(x0 + 1, std::min(x1 + 1, end)); });
}

}  // namespace destreak::filter
