// Tile-compressed FITS pictures (a BINTABLE with ZIMAGE = T, what fpack and
// astropy's CompImageHDU write): the settings read from the compressed
// header, so that the result is compressed again with the same algorithm
// and tiles.
//
// The result is always lossless. Integers keep their algorithm (HCOMPRESS
// with SCALE = 0, its lossless form). Floats that the writer quantised are
// stored unquantised with GZIP (GZIP_2, or GZIP_1 when the source used it),
// the only lossless float form CFITSIO has: the quantisation level q is not
// in the header, so quantising again could not repeat the writer's choice,
// it would add a second loss, and the darkest sample would no longer be one
// of the source's values. Such results are larger than their source.
#pragma once

#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace destreak {

struct FitsTiles {
  int algorithm = 0;         // RICE_1, GZIP_1, GZIP_2, HCOMPRESS_1 (PLIO_1 is refused)
  std::vector<long> tilePx;  // ZTILEn
  int hcompressSmooth = 0;   // HCOMPRESS's SMOOTH
  int riceBlockPx = 32;      // RICE_1's BLOCKSIZE
  int riceBytes = 4;         // RICE_1's BYTEPIX: the decoder CFITSIO picks
};

// Reads the settings of the compressed picture at `f`'s current HDU;
// returns 0 in *status or CFITSIO's status.
FitsTiles readFitsTiles(fitsfile* f, int* status);

// Why the tiles of a picture of `axes` dimensions `naxes` cannot be held,
// or nullptr: one per axis, each of some pixels, none far past the picture.
const char* tileSizeProblem(const FitsTiles& tiles, const long* naxes, int axes);

// Why the compressed picture at `f` (of `axes` dimensions `naxes`) cannot
// be read safely, or nullptr. CFITSIO sizes its buffers from the tile
// dimensions and the heap descriptors as they are stored, so a tile far
// larger than the picture or a descriptor past the heap, in a small file,
// would have it allocate gigabytes or read past the data.
const char* tilesProblem(fitsfile* f, const FitsTiles& tiles, const long* naxes, int axes, int* status);

// Why the header at `header` (its bytes as stored, from XTENSION on), if it
// is a compressed picture's, must not reach CFITSIO, or nullptr: CFITSIO
// divides by the tile and axis sizes as soon as it moves to such an HDU,
// so a zero there would stop the program.
const char* tileCardsProblem(const std::vector<std::uint8_t>& header);

// Whether a card's value text (after "= " and its spaces, up to any
// comment) is one number: what CFITSIO can read as a number without error.
bool fitsNumberText(const std::string& value);

// Sets `out` to compress the next picture created there as `tiles` says,
// losslessly (see above) for a picture of `bitpix`.
void applyFitsTiles(fitsfile* out, const FitsTiles& tiles, int bitpix, int* status);

}  // namespace destreak
