// The binary table of a tile-compressed FITS picture read and written by
// our own code, tiles coded on the workers: one tile per table row, its
// bytes in the heap through the COMPRESSED_DATA column's descriptor (the
// tiled image compression convention). CFITSIO reads such a picture one
// tile after another through its one handle; this covers the forms fpack
// and astropy write by default (RICE_1 integers, GZIP_1 and GZIP_2 integers
// and unquantised floats, one column); every other form (HCOMPRESS_1,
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

// The picture (of `naxes` in file order, samples of `bitpix` in memory
// order) from the table's data unit `data` (its rows, then the heap), tiles
// decoded on the workers. Returns why it cannot, or nullptr: every
// descriptor and every tile is checked against its bytes.
const char* decodeTiles(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                        const std::uint8_t* data, std::size_t dataBytes, std::byte* picture);

// The whole compressed HDU of `picture` in the source table's form, written
// into `file` at `hduAt` (with room for `reserveAfter` bytes more): the source's
// cards `cards` in their order with PCOUNT, the column's TFORM, the sums
// (CHECKSUM, DATASUM, ZHECKSUM, ZDATASUM, where the source has them) and
// `history` updated, then the rows and the heap, tiles encoded on the
// workers. `headerBytes(cards, history)` gives a header's bytes (the plain
// picture's, which ZHECKSUM covers, and the table's); `plainCards` are the
// plain picture's cards. Each
// tile is decoded again as it is made: false, with nothing written, when
// one would not read back the same.
bool encodeTileHdu(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                   const std::byte* picture, const std::vector<std::string>& cards, const std::string& history,
                   const std::vector<std::string>& plainCards,
                   const HeaderBytes& headerBytes, ByteBuffer& file,
                   std::size_t hduAt, std::size_t reserveAfter);

}  // namespace destreak
