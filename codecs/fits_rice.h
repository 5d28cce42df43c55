// The Rice coding of tile-compressed FITS (RICE_1 in the tiled image
// compression convention): per tile, the first value raw in `bytePix`
// big-endian bytes, then blocks of `blockPx` differences, each block a code
// of 3, 4 or 5 bits (for 1, 2 or 4 bytes a value) saying how many low bits
// each difference keeps after its unary high part; code 0 is a block of no
// change, the highest code a block of raw differences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace destreak {

// Decodes `pixels` values of `bytePix` bytes (1, 2 or 4) from `bytes`
// into `out` (each the value's low 8 x bytePix bits); false when the
// stream runs past its bytes or is otherwise not a Rice stream. Every byte
// read is checked: the stream comes from the file as it is.
bool riceDecode(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int blockPx, int bytePix,
                std::uint32_t* out);

// Appends the Rice stream of `values` (their low 8 x bytePix bits) to `out`,
// choosing each block's code as fpack does, so that a tile comes out as
// CFITSIO would write it.
void riceEncode(const std::uint32_t* values, std::size_t pixels, int blockPx, int bytePix,
                std::vector<std::uint8_t>& out);

}  // namespace destreak
