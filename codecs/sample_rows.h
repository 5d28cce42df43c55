// A deep picture file read and written a band of rows at a time, so that a
// streamed run holds a few bands instead of the picture. A reader learns
// the file's size and form from its header alone, before any pixel memory;
// a writer gets that form back and writes, row by row, exactly the file the
// whole-picture writer writes for the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/sample_picture.h"

namespace destreak {

// What a header says: everything of a SamplePicture but its samples.
struct SampleHeader {
  SampleShape shape;
  double scale = 1, zero = 0, fullScale = 0;
  std::shared_ptr<const FormatMetadata> metadata;
  // The missing-value mark of an integer picture (SampleLayout::blank).
  bool hasBlank = false;
  std::int64_t blank = 0;
  double pixelScaleArcsec = 0;  // SamplePicture::pixelScaleArcsec

  // Bytes of one stored row of one plane (of every channel when interleaved).
  std::size_t rowBytes() const noexcept;
};

// The header of a picture.
SampleHeader headerOf(const SamplePicture& picture);

class SampleRowReader {
 public:
  virtual ~SampleRowReader() = default;
  virtual const SampleHeader& header() const noexcept = 0;
  // Whether rows can be read and written a band at a time in file order:
  // not for an interlaced PNG (its rows come in passes) nor a FITS file
  // whose header sums its data.
  virtual bool streams() const noexcept = 0;
  // Stored rows [row, row + count) of `plane` (0 when interleaved), rowBytes()
  // apart at `out`. Throws EInvalidGraphic for damaged data.
  virtual void readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) = 0;
};

class SampleRowWriter {
 public:
  virtual ~SampleRowWriter() = default;
  // The next stored rows, in file order: plane 0's rows top to bottom of
  // the file, then plane 1's. Throws EWriteError, or what the disk throws.
  virtual void writeRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows) = 0;
  // Bytes per sample when the file stores samples with their bytes
  // reversed from the machine's order (FITS), else 0. A caller may then
  // reverse them itself, on threads of its own, and hand them over through
  // writeSwappedRows: the writer, one thread, then only writes.
  virtual std::size_t swappedSampleBytes() const noexcept { return 0; }
  // writeRows for rows whose samples are in the file's byte order already;
  // only where swappedSampleBytes() is not 0.
  virtual void writeSwappedRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows);
  // Ends the file and puts it in place. Without commit() nothing is left.
  virtual void commit() = 0;
};

}  // namespace destreak
