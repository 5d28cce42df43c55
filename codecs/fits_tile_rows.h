// A tile-compressed FITS picture read and written by rows of tiles, so that
// memory holds a band of the picture and not the whole: each band's tiles
// are decoded (or encoded) on the workers as the pipeline's bands come.
// Rows stream when each tile lies in one plane (ZTILE3 = 1), as fpack's
// and astropy's tiles do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/fits_tile_table.h"
#include "platform/atomic_file.h"

namespace destreak {

// Whether the picture's tiles can be read and written by rows.
bool tileRowsStream(const FitsTiles& tiles, const std::vector<long>& naxes);

class TileRowReader {
 public:
  // `read(offset, length, into)` reads the data unit's bytes from `offset`;
  // false when they are not all there.
  using ReadAt = std::function<bool(std::size_t offset, std::size_t length, std::uint8_t* into)>;
  // Reads the table's rows; `problem` says why the picture cannot be read
  // (nullptr when it can).
  TileRowReader(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                ReadAt read, const char*& problem);
  // Stored rows [row, row + count) of `plane`, in memory order, into `out`;
  // returns why they cannot be read, or nullptr.
  const char* readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out);

 private:
  TileTable table_;
  FitsTiles tiles_;
  std::vector<long> naxes_;
  int bitpix_;
  ReadAt read_;
  std::vector<std::uint8_t> rows_;  // the table's rows: each tile's descriptor
};

class TileRowWriter {
 public:
  // Starts the HDU at `hduAt` in `file`: room for the header and the
  // table's rows, which are written at the end, once the heap is known.
  TileRowWriter(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                std::vector<std::string> cards, std::string history, std::vector<std::string> plainCards,
                HeaderBytes headerBytes, AtomicFile& file, std::uint64_t hduAt);
  // The next stored rows of `plane`, in order; false when a tile would not
  // read back the same (nothing of it is written).
  bool writeRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows);
  // The data unit's padding, then the rows and the header in their place.
  void finish();

 private:
  bool encodeTileRows(bool planeEnds);
  TileTable table_;
  FitsTiles tiles_;
  std::vector<long> naxes_;
  int bitpix_;
  std::vector<std::string> cards_, plainCards_;
  std::string history_;
  HeaderBytes headerBytes_;
  AtomicFile& file_;
  std::uint64_t hduAt_, headBytes_;
  std::vector<std::uint8_t> rows_;       // each tile's descriptor
  std::vector<std::byte> pending_;       // rows of the tile row being filled, from pendingRow_
  std::int32_t plane_ = 0, pendingRow_ = 0, nextRow_ = 0;
  std::size_t heapBytes_ = 0, longest_ = 0;
  std::uint32_t dataSum_ = 0, plainSum_ = 0;
};

}  // namespace destreak
