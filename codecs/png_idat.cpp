#include "codecs/png_idat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "platform/worker_pool.h"

namespace destreak {
namespace {

// libpng's filter bits (png.h), kept here so that this file needs no libpng.
constexpr std::uint8_t kFilterNone = 0x08, kFilterSub = 0x10, kFilterUp = 0x20, kFilterAvg = 0x40,
                       kFilterPaeth = 0x80;

constexpr std::size_t kWindowBytes = 32768;  // deflate's window: the most a piece can look back
// Pieces deflated at once: two for each worker, so that a slow one does not
// leave the others idle, and few enough that the filtered rows waiting for
// them stay small next to a streamed picture's bands.
std::size_t piecesPerBatch() { return 2 * static_cast<std::size_t>(resolveThreads(0)); }
struct DeflateSettings {
  int level, memLevel, strategy;
  bool probe = false;  // each piece's level tried on its start (probeLevel)
};

// Chosen by bench/png_deflate_settings.py on skies of every depth and on the
// darkest pass's results. A 16-bit camera sample's low byte is mostly noise
// that no earlier string repeats, so a long search for matches costs much
// and finds little: level 4 in larger blocks (memLevel 9) came out smaller
// than libpng's defaults on the pass's results (51,431,413 bytes against
// 51,547,008 on the 7000 x 5000 grey field) at 0.55 of the time. Runs alone
// (Z_RLE) are faster still but 0.76 % larger there. Where level 4 loses (a
// 16-bit file whose low bytes repeat the high ones, 8 bits x 257: 7 %
// larger) the start of each piece shows it, and that piece is deflated at
// libpng's level. 8-bit rows keep libpng's defaults (level 6, memLevel 8,
// Z_FILTERED for filtered rows, as libpng chooses): nothing faster was no
// larger.
DeflateSettings deflateSettings(const PngIdatForm& form, bool filtered) {
  if (form.sixteenBit && filtered) return {4, 9, Z_FILTERED, true};
  return {6, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY};
}

// The two bytes zlib would begin its stream with for these settings: a
// 32 KB window and the informative level (RFC 1950; deflate.c's level_flags).
void zlibHeader(const DeflateSettings& settings, std::uint8_t* out) {
  const int levelFlags = settings.strategy >= Z_HUFFMAN_ONLY || settings.level < 2 ? 0
                         : settings.level < 6                                      ? 1
                         : settings.level == 6                                     ? 2
                                                                                   : 3;
  const int cmf = 0x78, flg = levelFlags << 6;
  out[0] = static_cast<std::uint8_t>(cmf);
  out[1] = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
}

// libpng's measure of a filtered byte: its distance from 0 as a signed byte.
inline std::size_t cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

void putBigEndian32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// The bytes of `in` deflated to the end after `dictionary` at `level`, on
// `z` (left to be reset by its next user).
std::size_t probeBytes(z_stream& z, int level, const std::uint8_t* dictionary, std::size_t dictionaryBytes,
                       const std::uint8_t* in, std::size_t inBytes, std::vector<std::uint8_t>& scratch) {
  if (deflateReset(&z) != Z_OK || deflateParams(&z, level, Z_FILTERED) != Z_OK) throw std::bad_alloc();
  if (dictionaryBytes) deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes));
  scratch.resize(deflateBound(&z, static_cast<uLong>(inBytes)));
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inBytes);
  z.next_out = scratch.data();
  z.avail_out = static_cast<uInt>(scratch.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
  return scratch.size() - z.avail_out;
}

// Level 4, unless libpng's level 6 makes the piece's first 16 KB at least
// 0.3 % smaller: a choice made from the piece's bytes alone, so that the file
// does not depend on how the rows were cut into bands.
int probeLevel(z_stream& z, const std::uint8_t* dictionary, std::size_t dictionaryBytes, const std::uint8_t* in,
               std::size_t inBytes) {
  constexpr std::size_t kProbeBytes = 16384;
  std::vector<std::uint8_t> scratch;
  const std::size_t n = std::min(inBytes, kProbeBytes);
  const std::size_t quick = probeBytes(z, 4, dictionary, dictionaryBytes, in, n, scratch);
  const std::size_t thorough = probeBytes(z, 6, dictionary, dictionaryBytes, in, n, scratch);
  return thorough * 1000 < quick * 997 ? 6 : 4;
}

// One piece as raw deflate on a stream reset for it, after `dictionary`,
// ending in a sync flush (or the final block), into piece.bytes as sized by
// the caller. zlib counts in 32 bits; pieces are far smaller.
void deflatePiece(z_stream& z, bool probe, const std::uint8_t* dictionary, std::size_t dictionaryBytes,
                  const std::uint8_t* in, std::size_t inBytes, bool last, PngIdatPiece& piece) {
  const int level = probe ? probeLevel(z, dictionary, dictionaryBytes, in, inBytes) : -1;
  if (deflateReset(&z) != Z_OK) throw std::bad_alloc();
  if (probe && deflateParams(&z, level, Z_FILTERED) != Z_OK) throw std::bad_alloc();
  if (dictionaryBytes) deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes));
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inBytes);
  std::size_t used = 0;
  for (;;) {
    z.next_out = piece.bytes.data() + used;
    z.avail_out = static_cast<uInt>(piece.bytes.size() - used);
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    used = piece.bytes.size() - z.avail_out;
    if (status == Z_STREAM_END || (!last && status == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();
    piece.bytes.resize(piece.bytes.size() * 2);
  }
  piece.bytes.resize(used);
  piece.adler = static_cast<std::uint32_t>(adler32(1, in, static_cast<uInt>(inBytes)));
}

}  // namespace

bool pngIdatSplits(const PngIdatForm& form) {
  return (form.widthPx * form.pixelBytes + 1) * static_cast<std::size_t>(std::max(form.heightPx, 0)) >
         form.pieceBytes;
}

PngIdatWriter::PngIdatWriter(const PngIdatForm& form, PngBytesSink sink)
    : form_(form), sink_(std::move(sink)), rowBytes_(form.widthPx * form.pixelBytes) {
  // libpng filters every row but a palette's, leaving out the filters that
  // would look at a row or column that does not exist (png_write_start_row).
  filters_ = form.palette ? kFilterNone : static_cast<std::uint8_t>(0xF8);
  if (form.heightPx == 1) filters_ &= static_cast<std::uint8_t>(~(kFilterUp | kFilterAvg | kFilterPaeth));
  if (form.widthPx == 1) filters_ &= static_cast<std::uint8_t>(~(kFilterSub | kFilterAvg | kFilterPaeth));
  if (!filters_) filters_ = kFilterNone;
  previous_.assign(rowBytes_, 0);
  batchPieces_ = piecesPerBatch();
  // One deflate state per worker, made here: the pool's threads are new at
  // every batch, and what each allocated would stay in its own malloc arena.
  const DeflateSettings settings = deflateSettings(form, filters_ != kFilterNone);
  zlibHeader(settings, zlibHeader_);
  probe_ = settings.probe;
  // A set for each batch that may be deflated at once.
  streamCount_ = static_cast<std::size_t>(resolveThreads(0));
  streams_ = std::make_unique<z_stream[]>(streamCount_ * kBatchesInFlight);
  for (std::size_t i = 0; i < streamCount_ * kBatchesInFlight; ++i) {
    if (deflateInit2(&streams_[i], settings.level, Z_DEFLATED, -15, settings.memLevel, settings.strategy) != Z_OK) {
      initialisedStreams_ = i;
      throw std::bad_alloc();
    }
  }
  initialisedStreams_ = streamCount_ * kBatchesInFlight;
}

PngIdatWriter::~PngIdatWriter() {
  // A batch still being deflated uses the states.
  for (const auto& b : inFlight_) {
    if (b->done.valid()) b->done.wait();
  }
  for (std::size_t i = 0; i < initialisedStreams_; ++i) deflateEnd(&streams_[i]);
}

// One row as png_write_find_filter leaves it: the filter type byte, then the
// row through the filter whose bytes sum lowest as signed distances from 0,
// the first such in the order None, Sub, Up, Average, Paeth. Each filter is
// one plain loop over the row (the first pixel, with no left neighbour, on
// its own), so that the compiler can vectorise it; a sum that is not lower
// than one before it is never chosen, whether or not it was cut short.
void PngIdatWriter::filterRow(const std::uint8_t* row, const std::uint8_t* up, std::uint8_t* out) const {
  const std::size_t n = rowBytes_, bpp = std::min(form_.pixelBytes, rowBytes_);
  // filtered(i, left, up, upLeft) for each byte, into `to` when given, else
  // summed as libpng measures.
  auto run = [&](auto filtered, std::uint8_t* to) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < bpp; ++i) {
      const auto v = static_cast<std::uint8_t>(filtered(row[i], 0, up[i], 0));
      if (to) to[i] = v;
      sum += cost(v);
    }
    for (std::size_t i = bpp; i < n; ++i) {
      const auto v = static_cast<std::uint8_t>(filtered(row[i], row[i - bpp], up[i], up[i - bpp]));
      if (to) to[i] = v;
      sum += cost(v);
    }
    return sum;
  };
  auto none = [](int x, int, int, int) { return x; };
  auto sub = [](int x, int a, int, int) { return x - a; };
  auto upOnly = [](int x, int, int b, int) { return x - b; };
  auto average = [](int x, int a, int b, int) { return x - ((a + b) >> 1); };
  auto paethOf = [](int x, int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return x - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
  };
  auto apply = [&](int type, std::uint8_t* to) {
    switch (type) {
      case 1: return run(sub, to);
      case 2: return run(upOnly, to);
      case 3: return run(average, to);
      case 4: return run(paethOf, to);
      default: return run(none, to);
    }
  };
  int best = 0;
  if (filters_ != kFilterNone) {
    std::size_t lowest = SIZE_MAX;
    for (int type = 0; type < 5; ++type) {
      if (!(filters_ & (kFilterNone << type))) continue;
      const std::size_t sum = apply(type, nullptr);
      if (sum < lowest) {
        lowest = sum;
        best = type;
      }
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  apply(best, out + 1);
}

void PngIdatWriter::write(std::int32_t count, const std::uint8_t* rows, std::size_t strideBytes) {
  if (count <= 0) return;
  const std::size_t filteredBytes = rowBytes_ + 1;
  // A whole picture goes through a batch at a time, so that what waits to
  // be deflated stays a few batches whatever the picture's size.
  const std::size_t sliceRows = std::max<std::size_t>(1, form_.pieceBytes * batchPieces_ / filteredBytes);
  if (static_cast<std::size_t>(count) > sliceRows) {
    const auto slice = static_cast<std::int32_t>(sliceRows);
    for (std::int32_t y = 0; y < count; y += slice) {
      write(std::min(slice, count - y), rows + static_cast<std::size_t>(y) * strideBytes, strideBytes);
    }
    return;
  }
  const std::size_t at = pending_.size();
  pending_.resize(at + static_cast<std::size_t>(count) * filteredBytes);
  // A row in the file's byte order: 16-bit samples big-endian.
  auto fileOrder = [&](const std::uint8_t* row, std::uint8_t* out) {
    if (!form_.sixteenBit) {
      std::memcpy(out, row, rowBytes_);
      return;
    }
    for (std::size_t i = 0; i + 1 < rowBytes_; i += 2) {
      out[i] = row[i + 1];
      out[i + 1] = row[i];
    }
  };
  // Rows filter independently given the row above, so bands of them run on
  // the workers; each band reorders its first row's predecessor itself.
  parallelBands(count, 0, [&](std::int32_t begin, std::int32_t end) {
    std::vector<std::uint8_t> above(rowBytes_), here(rowBytes_);
    if (begin == 0) {
      above = previous_;
    } else {
      fileOrder(rows + static_cast<std::size_t>(begin - 1) * strideBytes, above.data());
    }
    for (std::int32_t y = begin; y < end; ++y) {
      fileOrder(rows + static_cast<std::size_t>(y) * strideBytes, here.data());
      filterRow(here.data(), above.data(), pending_.data() + at + static_cast<std::size_t>(y) * filteredBytes);
      above.swap(here);
    }
  });
  fileOrder(rows + static_cast<std::size_t>(count - 1) * strideBytes, previous_.data());
  if (pending_.size() - historyBytes_ >= form_.pieceBytes * batchPieces_) deflatePending(false);
}

void PngIdatWriter::finish() { deflatePending(true); }

void PngIdatWriter::deflatePending(bool last) {
  // Pieces start at fixed offsets of the filtered stream, so the bytes do not
  // depend on how the rows arrived (a whole picture or bands of it).
  const std::size_t newBytes = pending_.size() - historyBytes_;
  const std::size_t pieces =
      last ? std::max<std::size_t>(1, (newBytes + form_.pieceBytes - 1) / form_.pieceBytes) : newBytes / form_.pieceBytes;
  if (pieces == 0) return;
  const std::size_t doneBytes = historyBytes_ + std::min(newBytes, pieces * form_.pieceBytes);
  while (inFlight_.size() >= kBatchesInFlight) emitOldest();
  // Batches, their buffers and outputs kept from batch to batch and sized
  // here, on this thread, for the same reason as the states; big buffers
  // freed and taken again would also raise malloc's mmap threshold and stay
  // resident.
  std::unique_ptr<Batch> batch;
  if (freeBatches_.empty()) {
    batch = std::make_unique<Batch>();
  } else {
    batch = std::move(freeBatches_.back());
    freeBatches_.pop_back();
  }
  batch->slot = batchCount_++ % kBatchesInFlight;
  batch->historyBytes = historyBytes_;
  batch->pieces = pieces;
  batch->last = last;
  if (batch->out.size() < pieces) batch->out.resize(pieces);
  const std::size_t bound = deflateBound(&streams_[0], static_cast<uLong>(form_.pieceBytes)) + 16;
  for (std::size_t i = 0; i < pieces; ++i) batch->out[i].bytes.resize(bound);
  // The batch takes the filtered bytes; the last 32 KB it deflates (the next
  // piece's dictionary) and the rows after it stay.
  const std::size_t keep = std::min(doneBytes, kWindowBytes);
  batch->bytes.swap(pending_);
  pending_.assign(batch->bytes.begin() + static_cast<std::ptrdiff_t>(doneBytes - keep), batch->bytes.end());
  historyBytes_ = keep;
  Batch* work = batch.get();
  inFlight_.push_back(std::move(batch));
  // The rows after the batch are filtered while it is deflated; the last
  // batch is deflated here.
  if (!last) {
    try {
      work->done = std::async(std::launch::async, [this, work] { deflateBatch(*work); });
    } catch (const std::system_error&) {
      deflateBatch(*work);
    }
  } else {
    deflateBatch(*work);
    while (!inFlight_.empty()) emitOldest();
  }
}

void PngIdatWriter::deflateBatch(Batch& b) {
  z_stream* streams = streams_.get() + b.slot * streamCount_;
  parallelFor(static_cast<std::int32_t>(b.pieces), static_cast<int>(streamCount_), [&](std::int32_t i, int worker) {
    const std::size_t begin = b.historyBytes + static_cast<std::size_t>(i) * form_.pieceBytes;
    const std::size_t end = std::min(b.bytes.size(), begin + form_.pieceBytes);
    const std::size_t dictionary = std::min(begin, kWindowBytes);
    deflatePiece(streams[static_cast<std::size_t>(worker)], probe_, b.bytes.data() + begin - dictionary, dictionary,
                 b.bytes.data() + begin, end - begin, b.last && static_cast<std::size_t>(i) + 1 == b.pieces,
                 b.out[static_cast<std::size_t>(i)]);
  });
}

void PngIdatWriter::emitOldest() {
  std::unique_ptr<Batch> b = std::move(inFlight_.front());
  inFlight_.pop_front();
  if (b->done.valid()) b->done.get();
  for (std::size_t i = 0; i < b->pieces; ++i) {
    const std::size_t begin = b->historyBytes + i * form_.pieceBytes;
    const std::size_t length = std::min(b->bytes.size(), begin + form_.pieceBytes) - begin;
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, b->out[i].adler, static_cast<z_off_t>(length)));
    // zlib's header, then the pieces, then the Adler-32 of everything (RFC 1950).
    std::uint8_t trailer[4];
    putBigEndian32(trailer, adler_);
    const bool first = !started_, final = b->last && i + 1 == b->pieces;
    emitChunk(zlibHeader_, first ? 2 : 0, b->out[i].bytes.data(), b->out[i].bytes.size(), trailer, final ? 4 : 0);
    started_ = true;
  }
  freeBatches_.push_back(std::move(b));
}

// One IDAT chunk: length, type, data, CRC-32 of type and data.
void PngIdatWriter::emitChunk(const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* data,
                              std::size_t dataBytes, const std::uint8_t* tail, std::size_t tailBytes) {
  std::uint8_t start[8];
  putBigEndian32(start, static_cast<std::uint32_t>(headBytes + dataBytes + tailBytes));
  std::memcpy(start + 4, "IDAT", 4);
  // zlib's crc32 of a null buffer is its starting value, not a no-op.
  uLong crc = crc32(0, start + 4, 4);
  if (headBytes) crc = crc32(crc, head, static_cast<uInt>(headBytes));
  if (dataBytes) crc = crc32_z(crc, data, dataBytes);
  if (tailBytes) crc = crc32(crc, tail, static_cast<uInt>(tailBytes));
  std::uint8_t end[4];
  putBigEndian32(end, static_cast<std::uint32_t>(crc));
  sink_(start, 8);
  if (headBytes) sink_(head, headBytes);
  if (dataBytes) sink_(data, dataBytes);
  if (tailBytes) sink_(tail, tailBytes);
  sink_(end, 4);
}

}  // namespace destreak
