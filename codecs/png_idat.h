// The image data of a non-interlaced PNG of 8 or 16 bits per sample: its
// rows filtered exactly as libpng filters them, then deflated in pieces on
// the worker pool and joined into one zlib stream. Each piece starts from
// the 32 KB before it as a preset dictionary and ends in a sync flush, as
// parallel gzip tools do, so the stream inflates as one and loses only a
// few bytes per piece to the split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

struct z_stream_s;

namespace destreak {

// Where the IDAT chunks go, in order.
using PngBytesSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

struct PngIdatForm {
  std::size_t widthPx = 0;
  std::int32_t heightPx = 0;
  std::size_t pixelBytes = 1;  // bytes of one pixel in the file, 1 to 8
  bool sixteenBit = false;     // rows come little-endian, the file stores them big-endian
  bool palette = false;        // libpng does not filter palette rows
  // The filtered bytes each piece deflates. A picture of one piece gains
  // nothing from the split; a test makes pieces small to see many joins.
  std::size_t pieceBytes = std::size_t{256} << 10;
};

// Whether the picture is large enough to be deflated in several pieces.
bool pngIdatSplits(const PngIdatForm& form);

// One piece deflated: its bytes and the Adler-32 of what went in.
struct PngIdatPiece {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;
};

class PngIdatWriter {
 public:
  PngIdatWriter(const PngIdatForm& form, PngBytesSink sink);
  ~PngIdatWriter();
  PngIdatWriter(const PngIdatWriter&) = delete;
  PngIdatWriter& operator=(const PngIdatWriter&) = delete;

  // The next `count` rows, strideBytes apart.
  void write(std::int32_t count, const std::uint8_t* rows, std::size_t strideBytes);
  // Compresses what is left; every row must have been written.
  void finish();

 private:
  void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* out) const;
  // Filtered bytes taken for deflating: after `historyBytes` already
  // deflated (the first piece's dictionary), `pieces` pieces.
  struct Batch {
    std::vector<std::uint8_t> bytes;
    std::size_t historyBytes = 0, pieces = 0, slot = 0;
    bool last = false;
    std::vector<PngIdatPiece> out;
    std::future<void> done;
  };
  // Two batches deflated at once, so that the workers have the next one's
  // pieces while one's last pieces finish.
  static constexpr std::size_t kBatchesInFlight = 2;

  void deflatePending(bool last);
  void deflateBatch(Batch& b);
  void emitOldest();
  void emitChunk(const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* data, std::size_t dataBytes,
                 const std::uint8_t* tail, std::size_t tailBytes);

  PngIdatForm form_;
  PngBytesSink sink_;
  std::size_t rowBytes_ = 0;
  std::size_t batchPieces_ = 1;
  std::uint8_t filters_ = 0;  // libpng's PNG_FILTER_* bits that it would try
  std::vector<std::uint8_t> previous_;  // the last row, in the file's byte order
  std::vector<std::uint8_t> current_;
  // The filtered stream not yet deflated, after up to 32 KB already deflated
  // (the next piece's dictionary).
  std::vector<std::uint8_t> pending_;
  std::size_t historyBytes_ = 0;
  // One state per worker for each batch slot; zlib's states point back at them.
  std::unique_ptr<z_stream_s[]> streams_;
  std::size_t streamCount_ = 0, initialisedStreams_ = 0, batchCount_ = 0;
  std::vector<std::unique_ptr<Batch>> freeBatches_;
  bool started_ = false;  // the zlib header is out
  std::uint8_t zlibHeader_[2] = {};
  bool probe_ = false;  // each piece's level chosen from its start
  std::uint32_t adler_ = 1;
  std::deque<std::unique_ptr<Batch>> inFlight_;  // oldest first
};

}  // namespace destreak
