/*
 * Turns requests for picture rows into work on numbered tiles, which parallelFor decodes or
 * encodes. The data unit holds the table's rows, one descriptor per tile, and then a heap of coded
 * tiles that the descriptors point into. Reading loads the descriptors once, then fetches and
 * decodes the tiles that cover each request. Writing takes rows strictly in order, holds them
 * until a row of tiles is full and appends its coded tiles to the heap. Header and descriptors
 * depend on the finished heap, so finish() must come last to fill the space reserved for them.
 */
#include "codecs/fits_tile_rows.h"

#include <algorithm>
#include <cstring>

#include "codecs/fits_checksum.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// Bytes per sample: BITPIX is negative for floating point, so 16 gives 2 and -32 gives 4.
std::size_t widthOf(int bitpix) { return static_cast<std::size_t>(bitpix < 0 ? -bitpix : bitpix) / 8; }

// The picture's geometry in tiles: tiles across a row of tiles, rows of
// tiles down a plane, rows in a tile.
struct Grid {
  std::size_t widthPx, heightPx, across, down, tileRows;
};

// Both tile counts round up, so a narrower or shorter tile at the edge counts too: 1000 pixels in
// tiles of 300 make (1000 + 299) / 300 = 4 across. A missing second axis counts as one row.
Grid gridOf(const FitsTiles& tiles, const std::vector<long>& naxes) {
  Grid g{};
  g.widthPx = static_cast<std::size_t>(naxes[0]);
  g.heightPx = naxes.size() > 1 ? static_cast<std::size_t>(naxes[1]) : 1;
  g.tileRows = tiles.tilePx.size() > 1 ? static_cast<std::size_t>(tiles.tilePx[1]) : 1;
  g.across = (g.widthPx + static_cast<std::size_t>(tiles.tilePx[0]) - 1) / static_cast<std::size_t>(tiles.tilePx[0]);
  g.down = (g.heightPx + g.tileRows - 1) / g.tileRows;
  return g;
}

}  // namespace

bool tileRowsStream(const FitsTiles& tiles, const std::vector<long>& naxes) {
  return tiles.tilePx.size() == naxes.size() && (naxes.size() < 3 || tiles.tilePx[2] == 1);
}

TileRowReader::TileRowReader(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes,
                             int bitpix, ReadAt read, const char*& problem)
    : table_(table), tiles_(tiles), naxes_(naxes), bitpix_(bitpix), read_(std::move(read)) {
  // The table is checked before its sizes are used to allocate and read.
  problem = tableProblem(table_, tiles_, naxes_);
  if (problem) return;
  rows_.resize(table_.rowBytes * table_.rows);
  if (!read_(0, rows_.size(), rows_.data())) problem = "the data are cut short";
}

// `count` must be at least 1, since the last row of tiles is found from `end - 1`. With 16-row
// tiles, rows 20 to 29 give r0 = r1 = 1, so rows 16 to 31 are decoded and the copy starts 4 rows
// into the block.
const char* TileRowReader::readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) {
  const Grid g = gridOf(tiles_, naxes_);
  const std::size_t width = widthOf(bitpix_);
  const auto first = static_cast<std::size_t>(row), end = first + static_cast<std::size_t>(count);
  // The rows of tiles that hold the rows asked for, decoded whole.
  const std::size_t r0 = first / g.tileRows, r1 = (end - 1) / g.tileRows;
  const std::size_t blockFirst = r0 * g.tileRows, blockEnd = std::min(g.heightPx, (r1 + 1) * g.tileRows);
  std::vector<std::byte> block((blockEnd - blockFirst) * g.widthPx * width);
  // Index of the block's first sample in the whole picture, planes counted one after another;
  // tiles are numbered the same way, plane by plane.
  const std::size_t firstSample = (static_cast<std::size_t>(plane) * g.heightPx + blockFirst) * g.widthPx;
  const std::size_t tileCount = (r1 - r0 + 1) * g.across;
  const std::size_t firstTile = (static_cast<std::size_t>(plane) * g.down + r0) * g.across;
  const std::size_t heapAt = table_.rowBytes * table_.rows;
  std::vector<const char*> problems(tileCount, nullptr);
  parallelFor(static_cast<std::int32_t>(tileCount), 0, [&](std::int32_t item, int) {
    const std::size_t t = firstTile + static_cast<std::size_t>(item);
    std::uint64_t length = 0, offset = 0;
    // Each item writes only its own slot, so the workers need no lock.
    const char*& problem = problems[static_cast<std::size_t>(item)];
    if (!tileDescriptor(table_, rows_.data(), t, length, offset)) {
      problem = "a tile past the end of its data";
      return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!read_(heapAt + static_cast<std::size_t>(offset), bytes.size(), bytes.data())) {
      problem = "the data are cut short";
      return;
    }
    problem = decodeTile(tiles_, naxes_, bitpix_, t, bytes.data(), bytes.size(), block.data(), firstSample);
  });
  // Scanned in tile order, so the reported problem does not depend on which worker ended first.
  // `out` is still untouched at this point.
  for (const char* p : problems) {
    if (p) return p;
  }
  std::memcpy(out, block.data() + (first - blockFirst) * g.widthPx * width,
              static_cast<std::size_t>(count) * g.widthPx * width);
  return nullptr;
}

TileRowWriter::TileRowWriter(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes,
                             int bitpix, std::vector<std::string> cards, std::string history,
                             std::vector<std::string> plainCards, HeaderBytes headerBytes, AtomicFile& file,
                             std::uint64_t hduAt)
    : table_(table), tiles_(tiles), naxes_(naxes), bitpix_(bitpix), cards_(std::move(cards)),
      plainCards_(std::move(plainCards)), history_(std::move(history)), headerBytes_(std::move(headerBytes)),
      file_(file), hduAt_(hduAt) {
  // Taken from the members, as the parameters have been moved from. The length has to be known now
  // because the heap is written right behind this room.
  headBytes_ = tileHeaderBytes(cards_, history_);
  rows_.assign(table_.rowBytes * table_.rows, 0);
  const std::vector<std::uint8_t> room(static_cast<std::size_t>(headBytes_) + rows_.size(), 0);
  file_.write(room.data(), room.size());
}

bool TileRowWriter::writeRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows) {
  const Grid g = gridOf(tiles_, naxes_);
  const std::size_t rowBytes = g.widthPx * widthOf(bitpix_);
  // Planes come one after another, each from row 0 without gaps, because tiles go to the heap in
  // the order they are filled.
  if (plane != plane_ || row != nextRow_) {
    throw EWriteError(Msg::PictureEncodeFailed, {"", "FITS", "rows out of order"});
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * rowBytes;
  // The plain picture's sum, for ZDATASUM: these samples stand this far into its data.
  const std::size_t at = (static_cast<std::size_t>(plane) * g.heightPx + static_cast<std::size_t>(row)) * rowBytes;
  // The FITS checksum adds 32-bit words, so a byte's weight depends on its offset modulo 4. Rows
  // of 10 bytes put row 1 at offset 10, two bytes into a word.
  plainSum_ = addFitsSums(plainSum_, fitsSumMovedBy(fitsSampleSum(rows, bytes, widthOf(bitpix_)), at));
  pending_.insert(pending_.end(), rows, rows + bytes);
  nextRow_ += count;
  const bool planeEnds = static_cast<std::size_t>(nextRow_) == g.heightPx;
  if (!encodeTileRows(planeEnds)) return false;
  // At a plane's end the short last row of tiles was encoded too, so `pending_` is empty and the
  // next plane starts on a tile boundary.
  if (planeEnds) ++plane_, nextRow_ = 0, pendingRow_ = 0;
  return true;
}

bool TileRowWriter::encodeTileRows(bool planeEnds) {
  const Grid g = gridOf(tiles_, naxes_);
  const std::size_t rowBytes = g.widthPx * widthOf(bitpix_);
  const std::size_t pendingRows = pending_.size() / rowBytes;
  // Whole rows of tiles, and the last, shorter one when the plane ends.
  const std::size_t tileRowsReady = planeEnds ? (pendingRows + g.tileRows - 1) / g.tileRows : pendingRows / g.tileRows;
  if (tileRowsReady == 0) return true;
  const std::size_t r0 = static_cast<std::size_t>(pendingRow_) / g.tileRows;
  const std::size_t firstTile = (static_cast<std::size_t>(plane_) * g.down + r0) * g.across;
  const std::size_t count = tileRowsReady * g.across;
  const std::size_t firstSample = (static_cast<std::size_t>(plane_) * g.heightPx + static_cast<std::size_t>(pendingRow_)) * g.widthPx;
  std::vector<std::vector<std::uint8_t>> coded(count);
  std::vector<std::uint32_t> sums(count);
  std::vector<char> wrong(count, 0);
  parallelFor(static_cast<std::int32_t>(count), 0, [&](std::int32_t item, int) {
    const auto i = static_cast<std::size_t>(item);
    wrong[i] = !encodeTile(tiles_, naxes_, bitpix_, firstTile + i, pending_.data(), firstSample, coded[i]);
    // Summed as if at offset 0, since a tile's place in the heap depends on the lengths of those
    // before it.
    sums[i] = fitsSum(coded[i].data(), coded[i].size());
  });
  // Checked before the loop below, so a failed batch leaves heap, descriptors and data sum
  // unchanged.
  if (std::any_of(wrong.begin(), wrong.end(), [](char w) { return w != 0; })) return false;
  const std::size_t heapAt = table_.rowBytes * table_.rows;
  for (std::size_t i = 0; i < count; ++i) {
    dataSum_ = addFitsSums(dataSum_, fitsSumMovedBy(sums[i], heapAt + heapBytes_));
    // `heapBytes_` is still this tile's own offset here, so it grows only after the sum and the
    // descriptor have used it.
    putTileDescriptor(table_, rows_.data(), firstTile + i, coded[i].size(), heapBytes_);
    file_.write(coded[i].data(), coded[i].size());
    heapBytes_ += coded[i].size();
    longest_ = std::max(longest_, coded[i].size());
  }
  // The last row of tiles may be short: 3 tile rows of 16 would be 48, but only the 40 pending
  // rows are removed.
  const std::size_t rowsDone = std::min(pendingRows, tileRowsReady * g.tileRows);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(rowsDone * rowBytes));
  pendingRow_ += static_cast<std::int32_t>(rowsDone);
  return true;
}

void TileRowWriter::finish() {
  const std::size_t planes = naxes_.size() > 2 ? static_cast<std::size_t>(naxes_[2]) : 1;
  // `plane_` counts finished planes, so a plane broken off midway fails here as well.
  if (static_cast<std::size_t>(plane_) != planes || !pending_.empty()) {
    throw EWriteError(Msg::PictureEncodeFailed, {"", "FITS", "rows missing"});
  }
  const std::size_t dataBytes = table_.rowBytes * table_.rows + heapBytes_;
  // Fills up to FITS's 2880-byte blocks: 3000 bytes need 2760 more. The outer modulo makes it 0
  // when the data already end on a block.
  const std::vector<std::uint8_t> zeros((2880 - dataBytes % 2880) % 2880, 0);
  file_.write(zeros.data(), zeros.size());
  // The descriptors are complete only now. They start the data unit, so their sum needs no moving,
  // and the zero padding adds nothing.
  const std::uint32_t dataSum = addFitsSums(dataSum_, fitsSum(rows_.data(), rows_.size()));
  const std::string header =
      tileHeader(table_, cards_, heapBytes_, longest_, dataSum, plainSum_, history_, plainCards_, headerBytes_);
  // A longer header would run over the descriptors and a shorter one would leave a gap, so the
  // length must equal the room reserved.
  if (header.size() != headBytes_) throw EWriteError(Msg::PictureEncodeFailed, {"", "FITS", "a header of another length"});
  file_.rewrite(hduAt_, header.data(), header.size());
  file_.rewrite(hduAt_ + headBytes_, rows_.data(), rows_.size());
}

}  // namespace destreak
