// The binary table of a tile-compressed FITS picture read and written by
// our own code, tiles coded on the workers: one tile per table row, its
// bytes in the heap through the COMPRESSED_DATA column's descriptor (the
// tiled image compression convention). CFITSIO reads such a picture one
// tile after another through its one handle; this covers the forms fpack
// and astropy write by default (RICE_1 integers, GZIP_1 and GZIP_2 integers
// and unquantised floats, lossless HCOMPRESS_1 integers through CFITSIO's
// exported tile coder, one column); every other form (lossy HCOMPRESS_1,
// quantised floats, null values, a second column) keeps the CFITSIO path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/fits_tiles.h"
#include "codecs/picture_file.h"

namespace destreak {

using HeaderBytes = std::function<std::string(const std::vector<std::string>& cards, const std::string& history)>;

struct TileTable {
  std::size_t rowBytes = 0, rows = 0;  // NAXIS1, NAXIS2
  std::size_t heapBytes = 0;           // PCOUNT
  std::size_t descriptorAt = 0;        // COMPRESSED_DATA's place in a row
  bool wide = false;                   // 1Q: 64-bit descriptors
};

// The table that `cards` (the compressed header as stored, END excluded)
// describe, when its tiles are coded here: nullopt sends the picture down
// the CFITSIO path.
std::optional<TileTable> ownTileTable(const std::vector<std::string>& cards, const FitsTiles& tiles, int bitpix);

// Why the table cannot hold the picture's tiles (one row per tile, one
// tile size per axis), or nullptr.
const char* tableProblem(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes);

// Tile `t`'s length and place in the heap from the table's rows `rows`;
// false when it lies past the heap or has no bytes.
bool tileDescriptor(const TileTable& table, const std::uint8_t* rows, std::size_t t, std::uint64_t& length,
                    std::uint64_t& offset);
void putTileDescriptor(const TileTable& table, std::uint8_t* rows, std::size_t t, std::uint64_t length,
                       std::uint64_t offset);

// Tile `t` of a picture of `naxes` (in file order, samples of `bitpix`) from
// its `length` stored bytes, into `picture`, which holds the picture's
// samples from sample `firstSample` on, in memory order. Returns why it
// cannot, or nullptr: every byte read is checked.
const char* decodeTile(const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix, std::size_t t,
                       const std::uint8_t* bytes, std::size_t length, std::byte* picture, std::size_t firstSample);

// Tile `t` from `picture` (as decodeTile has it) coded into `out`, then
// decoded again: false when it would not read back the same.
bool encodeTile(const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix, std::size_t t,
                const std::byte* picture, std::size_t firstSample, std::vector<std::uint8_t>& out);

// The whole picture from the table's data unit `data` (its rows, then the
// heap), tiles decoded on the workers. Returns why it cannot, or nullptr.
const char* decodeTiles(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                        const std::uint8_t* data, std::size_t dataBytes, std::byte* picture);

// The length of the compressed header the source's `cards` and `history`
// make, and the header itself: the source's cards in their order with
// PCOUNT (the heap's `heapBytes`), the column's TFORM (its `longest` tile)
// and `history`; the sums updated where the source has them: CHECKSUM and
// DATASUM for a data unit summing to `dataSum`, ZHECKSUM and ZDATASUM for
// the plain picture (its cards `plainCards`, its samples summing to
// `plainDataSum`). `headerBytes(cards, history)` gives a header's bytes.
std::size_t tileHeaderBytes(const std::vector<std::string>& cards, const std::string& history);
std::string tileHeader(const TileTable& table, const std::vector<std::string>& cards, std::size_t heapBytes,
                       std::size_t longest, std::uint32_t dataSum, std::uint32_t plainDataSum,
                       const std::string& history, const std::vector<std::string>& plainCards,
                       const HeaderBytes& headerBytes);

// The whole compressed HDU of `picture` written into `file` at `hduAt`
// (with room for `reserveAfter` bytes more): tileHeader's header, then the
// rows and the heap, tiles encoded on the workers. False, with nothing
// written, when a tile would not read back the same.
bool encodeTileHdu(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                   const std::byte* picture, const std::vector<std::string>& cards, const std::string& history,
                   const std::vector<std::string>& plainCards, const HeaderBytes& headerBytes, ByteBuffer& file,
                   std::size_t hduAt, std::size_t reserveAfter);

}  // namespace destreak
