#include "pipeline/streamed_samples.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

#include "codecs/byte_swap.h"
#include "codecs/registry.h"
#include "commands/sample_file.h"
#include "filter/deep_passes.h"
#include "filter/mosaic_passes.h"
#include "filter/progress.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// Rows per band when none is asked for: big enough that the rows a steep
// step reaches are a small share, small enough to stay far below the
// picture (a 61 MP 16-bit RGB row is 57 KB).
constexpr std::size_t kBandTargetBytes = std::size_t{8} << 20;
constexpr std::int32_t kMinBandRows = 16;

struct FreeBytes {
  void operator()(std::byte* p) const noexcept { std::free(p); }
};
using Bytes = std::unique_ptr<std::byte[], FreeBytes>;

// The deep formats' band reader and writer; serves() has checked that
// the file's codec has them.
const CodecEntry& rowCodec(const std::string& path) { return *codecFor(path); }

// Stored rows [first, end) as picture rows, and back: the same rows for a
// file stored top row first, mirrored for one stored bottom row first.
struct RowOrder {
  bool bottomUp;
  std::int32_t heightPx;
  std::int32_t first(std::int32_t a, std::int32_t b) const { return bottomUp ? heightPx - b : a; }
  std::int32_t end(std::int32_t a, std::int32_t b) const { return bottomUp ? heightPx - a : b; }
};

}  // namespace

bool StreamedSamples::serves(const std::string& path, std::int32_t stepX, std::int32_t stepY) {
  const CodecEntry* codec = codecFor(path);
  return codec != nullptr && codec->openRows != nullptr && (stepX != 0 || stepY != 0);
}

bool StreamedSamples::apply(const std::string& path, const std::string& resultPath, std::int32_t stepX,
                            std::int32_t stepY, const filter::ProgressFn& progress,
                            const StreamedSampleOptions& options) {
  std::unique_ptr<SampleRowReader> reader = rowCodec(path).openRows(path);
  const SampleHeader& header = reader->header();
  const SampleShape& shape = header.shape;
  if (!reader->streams()) return false;
  const std::int32_t w = shape.widthPx, h = shape.heightPx;
  const std::size_t rowBytes = header.rowBytes();
  const std::size_t targetRows = std::max<std::size_t>(kBandTargetBytes / rowBytes, kMinBandRows);
  const std::int32_t bandRows =
      options.bandRows > 0 ? options.bandRows : static_cast<std::int32_t>(std::min<std::size_t>(targetRows, static_cast<std::size_t>(h)));
  const RowOrder order{shape.bottomUp, h};
  // A raw colour frame is filtered one phase of its pattern at a time; a
  // band's rows then hold every phase's own band.
  const bool mosaic = shape.cfa.isMosaic();
  auto bandInput = [&](std::int32_t s0, std::int32_t s1) {
    const std::int32_t y0 = order.first(s0, s1), y1 = order.end(s0, s1);
    if (mosaic) return filter::mosaicBandInput(stepX, stepY, w, h, y0, y1);
    filter::MosaicRows plain;
    plain.rows = filter::deepBandInput(stepX, stepY, w, h, y0, y1);
    return plain;
  };
  // The most rows a band reads: its own and those its searches reach.
  std::int32_t inputRows = 0;
  for (std::int32_t s0 = 0; s0 < h; s0 += bandRows) {
    const std::int32_t s1 = std::min(h, s0 + bandRows);
    const filter::DeepRows rows = bandInput(s0, s1).rows;
    inputRows = std::max(inputRows, rows.sourceEndRow - rows.sourceFirstRow);
  }
  // A file stored plane after plane is written one plane at a time; each
  // pass over the bands reads every plane (a pixel's level sums them) and
  // writes the rows of one.
  const std::int32_t planes = shape.planar ? shape.channels : 1;
  const std::size_t planeBytes = rowBytes * static_cast<std::size_t>(inputRows);
  const double bandBytes = 2.0 * static_cast<double>(rowBytes) * inputRows * planes;
  // A steep step on a huge picture may reach more rows than memory holds.
  if (bandBytes > static_cast<double>(PTRDIFF_MAX / 4)) throwBandsTooLarge(w, h, bandBytes);
  // Two, so that the next band's rows are read into one while this band is
  // filtered from the other.
  Bytes inputs[2] = {Bytes(static_cast<std::byte*>(std::malloc(planeBytes * static_cast<std::size_t>(planes)))),
                     Bytes(static_cast<std::byte*>(std::malloc(planeBytes * static_cast<std::size_t>(planes))))};
  // The result's planes lie as far apart as the source's, so that one
  // layout serves both views. Two, so that a band is filtered while the
  // one before it is written.
  Bytes outputs[2] = {Bytes(static_cast<std::byte*>(std::malloc(planeBytes * static_cast<std::size_t>(planes)))),
                      Bytes(static_cast<std::byte*>(std::malloc(planeBytes * static_cast<std::size_t>(planes))))};
  if (!inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) throwBandsTooLarge(w, h, bandBytes);

  if (options.beforeWriting) options.beforeWriting();
  std::unique_ptr<SampleRowWriter> writer = rowCodec(path).createRows(resultPath, header, options.history, path);

  const std::size_t swapBytes = writer->swappedSampleBytes();

  SampleLayout layout;
  layout.type = shape.kind;
  layout.widthPx = w;
  layout.channels = shape.channels;
  layout.levelChannels = shape.colourChannels;
  const auto rowSamples = static_cast<std::ptrdiff_t>(rowBytes / sampleBytes(shape.kind));
  layout.pixelStride = shape.planar ? 1 : shape.channels;
  layout.rowStride = shape.bottomUp ? -rowSamples : rowSamples;
  layout.planeStride = shape.planar ? rowSamples * inputRows : 1;
  layout.scale = header.scale;
  layout.zero = header.zero;
  layout.hasBlank = header.hasBlank;
  layout.blank = header.blank;
  // A view of stored rows [0, count) of each plane at `rows`, its origin at
  // the top picture row.
  auto view = [&](std::byte* rows, std::int32_t count) {
    Samples v{layout, rows};
    v.layout.heightPx = count;
    if (shape.bottomUp && count > 0) v.origin = rows + static_cast<std::size_t>(count - 1) * rowBytes;
    return v;
  };
  auto planeAt = [&](const Bytes& buffer, std::int32_t p) { return buffer.get() + static_cast<std::size_t>(p) * planeBytes; };

  // Every band's rows, planned ahead so that the next band's rows can be
  // read while this one is filtered and written. Bands go down the file,
  // so the rows they read only move on: the rows still needed are copied
  // from the band before's buffer, the new ones read after them.
  struct Band {
    std::int32_t written, s0, s1;
    filter::MosaicRows plan;
    std::int32_t a, b;          // the stored rows the band reads
    std::int32_t keptFirst, keptEnd;  // the stored rows the band before's buffer holds
  };
  std::vector<Band> bands;
  for (std::int32_t written = 0; written < planes; ++written) {
    std::int32_t inFirst = 0, inEnd = 0;
    for (std::int32_t s0 = 0; s0 < h; s0 += bandRows) {
      const std::int32_t s1 = std::min(h, s0 + bandRows);
      const filter::MosaicRows plan = bandInput(s0, s1);
      const filter::DeepRows& rows = plan.rows;
      const std::int32_t a = order.first(rows.sourceFirstRow, rows.sourceEndRow);
      const std::int32_t b = order.end(rows.sourceFirstRow, rows.sourceEndRow);
      bands.push_back({written, s0, s1, plan, a, b, inFirst, inEnd});
      inFirst = a;
      inEnd = b;
    }
  }
  // Band i's rows into inputs[i % 2]: those the band before holds copied
  // from the other buffer (which its filtering only reads), the rest read.
  auto fetch = [&](std::size_t i) {
    const Band& band = bands[i];
    const std::int32_t keptEnd = std::min(band.keptEnd, band.b);
    const std::int32_t from = std::max(band.a, keptEnd);
    for (std::int32_t p = 0; p < planes; ++p) {
      std::byte* in = planeAt(inputs[i % 2], p);
      if (band.a < keptEnd) {
        std::memcpy(in, planeAt(inputs[(i + 1) % 2], p) + static_cast<std::size_t>(band.a - band.keptFirst) * rowBytes,
                    static_cast<std::size_t>(keptEnd - band.a) * rowBytes);
      }
      if (band.b > from) reader->readRows(p, from, band.b - from, in + static_cast<std::size_t>(from - band.a) * rowBytes);
    }
  };
  // Reads and writes each on a thread of its own where one can be had (the
  // reader and the writer are separate files, each used by one thread at a
  // time); else here, in the same order.
  std::future<void> fetched, stored;
  auto later = [](std::future<void>& slot, auto work) {
    try {
      slot = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      work();
    }
  };
  auto startFetch = [&](std::size_t i) { later(fetched, [&fetch, i] { fetch(i); }); };

  filter::PercentReporter report(filter::Phase::Darkest, planes * h, progress);
  report.at(0);
  startFetch(0);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& band = bands[i];
    if (fetched.valid()) fetched.get();
    if (i + 1 < bands.size()) startFetch(i + 1);
    const std::int32_t a = band.a, b = band.b;
    const Bytes& output = outputs[i % 2];
    const Samples source = view(inputs[i % 2].get(), b - a);
    const Samples result = view(output.get(), band.s1 - band.s0);
    if (mosaic) {
      filter::mosaicDarkestRows(source, result, stepX, stepY, band.plan, options.engine);
    } else {
      filter::deepDarkestRows(source, result, stepX, stepY, band.plan.rows, {}, options.engine);
    }
    std::byte* written = planeAt(output, band.written);
    const std::int32_t writtenRows = band.s1 - band.s0;
    // A file that stores its samples byte-reversed has them reversed here,
    // in place and on every worker, rather than by the writer's one
    // thread, which the disk's pace leaves no time for it.
    if (swapBytes != 0) {
      parallelBands(writtenRows, options.engine.threads, [&](std::int32_t r0, std::int32_t r1) {
        std::byte* at = written + static_cast<std::size_t>(r0) * rowBytes;
        copySwapped(at, at, static_cast<std::size_t>(r1 - r0) * rowBytes, swapBytes);
      });
    }
    if (stored.valid()) stored.get();  // the band before, whose buffer the next band fills
    later(stored, [&writer, &band, written, writtenRows, swapBytes] {
      if (swapBytes != 0) {
        writer->writeSwappedRows(band.written, band.s0, writtenRows, written);
      } else {
        writer->writeRows(band.written, band.s0, writtenRows, written);
      }
    });
    report.at(band.written * h + band.s1);
  }
  if (stored.valid()) stored.get();
  writer->commit();
  return true;
}

}  // namespace destreak
