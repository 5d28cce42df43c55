// An HCOMPRESS_1 tile's stream, checked before CFITSIO's decoder reads it.
// That decoder trusts the stream: it copies a 25-byte header, fills as many
// pixels as the header says, and reads the coded bit planes and signs with
// no end in sight, so a cut or damaged tile would have it read past the
// bytes it was given. How far a stream reaches is only known by decoding
// its quadtrees; rather than a second decoder, CFITSIO's own public decoder
// is run on a copy padded to the most any stream of that header can take
// (a bound from the sizes and bit-plane counts alone), once padded with
// zero bits and once with one bits: a stream that ends within its bytes
// decodes the same both times, one that runs on into the padding does not.
// Used by either tile reader, from the tile's bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace destreak {

// The header's length: magic DD 99, the two axes and the scale as 32-bit
// big-endian integers, the sum of all pixels (64 bits), three bit-plane
// counts.
constexpr std::size_t kHcompressHeaderBytes = 25;

// The most bytes CFITSIO's decoder can read from a stream that starts with
// this header (kHcompressHeaderBytes of it), whatever follows; 0 when the
// header is not one the decoder can take (see hcompressTileProblem).
std::size_t hcompressReadBoundBytes(const std::uint8_t* header);

// Why the tile's stream (`size` bytes) must not reach CFITSIO's decoder,
// or nullptr: a header cut short, not HCOMPRESS, other than the tile's
// `pixels`, more bit planes than the decoder's 32-bit plane values hold,
// or a stream that runs past its bytes. `bitpix` is the tile's ZBITPIX:
// CFITSIO decodes 32-bit samples with 64-bit coefficients.
const char* hcompressTileProblem(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int bitpix);

// The tile's `pixels` samples decoded into `out` (rows of the tile one after
// another), once hcompressTileProblem has let the stream through; returns
// that problem or the decoder's, or nullptr. `smooth` is the header's
// SMOOTH. CFITSIO's coder keeps its bit position in shared state, so calls
// into it take turns; the tiles still decode and encode on the workers
// around them.
const char* hcompressDecodeTile(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int bitpix, int smooth,
                                std::vector<std::int64_t>& out);

// A tile of `width` x `height` samples (`values`, rows one after another)
// coded losslessly (scale 0) into `out`; false when the coder fails.
bool hcompressEncodeTile(const std::vector<std::int64_t>& values, std::size_t width, std::size_t height, int bitpix,
                         std::vector<std::uint8_t>& out);

}  // namespace destreak
