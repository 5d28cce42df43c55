#include "pipeline/banded_read.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/sample_rows.h"
#include "platform/worker_pool.h"

namespace destreak::pipeline {
namespace {

// TIFF strips and tiles are found by index: any band can be read first.
bool readsAnyBand(const CodecEntry& codec) { return codec.format == FileFormat::Tiff && codec.openRows != nullptr; }

}  // namespace

SamplePicture readSamplesInBands(const CodecEntry& codec, const std::string& path, int threads) {
  if (!readsAnyBand(codec)) return codec.readSamples(path);
  std::unique_ptr<SampleRowReader> first;
  try {
    first = codec.openRows(path);
    const SampleShape& s = first->header().shape;
    checkSamplePictureSize(s.widthPx, s.heightPx, s.channels, sampleBytes(s.kind));
  } catch (...) {
    return codec.readSamples(path);  // its own refusal, worded as today
  }
  const SampleHeader& header = first->header();
  SamplePicture picture(header.shape);
  picture.scale = header.scale;
  picture.zero = header.zero;
  picture.fullScale = header.fullScale;
  picture.metadata = header.metadata;
  picture.hasBlank = header.hasBlank;
  picture.blank = header.blank;
  picture.pixelScaleArcsec = header.pixelScaleArcsec;

  const std::int32_t rows = header.shape.heightPx;
  const std::int32_t planes = header.shape.planar ? header.shape.channels : 1;
  // Bands of at least a strip's worth of rows, so that no two readers
  // decode the same strip for long.
  constexpr std::int32_t kBandRows = 256;
  const std::int32_t bands = (rows + kBandRows - 1) / kBandRows;
  std::vector<std::unique_ptr<SampleRowReader>> readers(static_cast<std::size_t>(resolveThreads(threads)));
  readers[0] = std::move(first);
  try {
    parallelFor(bands, threads, [&](std::int32_t band, int worker) {
      std::unique_ptr<SampleRowReader>& reader = readers[static_cast<std::size_t>(worker)];
      if (!reader) reader = codec.openRows(path);
      const std::int32_t row = band * kBandRows, count = std::min(kBandRows, rows - row);
      for (std::int32_t p = 0; p < planes; ++p) reader->readRows(p, row, count, picture.storedRow(p, row));
    });
  } catch (...) {
    // A damaged strip: the whole reader says so in today's words.
    return codec.readSamples(path);
  }
  return picture;
}

}  // namespace destreak::pipeline
