// Field sizes and codes of the BMP format that both the reader and the
// writer speak, named as the format names them.
#pragma once

#include <cstdint>

namespace destreak::bmp {

inline constexpr std::uint32_t kFileHeaderBytes = 14;

// Information header sizes. 12 is the OS/2 1.x core header; 40, 52, 56, 108
// and 124 are the Windows ones (52 and 56 put the masks inside the header,
// 108 and 124 add colour space fields). 16 and 64 are OS/2 2.x headers, whose
// first 40 bytes are laid out as the Windows one and whose missing fields
// count as 0.
inline constexpr std::uint32_t kCoreHeaderBytes = 12;
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint32_t kOs2HeaderBytes = 64;
inline constexpr std::uint32_t kV5HeaderBytes = 124;

// Three 32-bit masks after a 40-byte header with bit fields.
inline constexpr std::uint32_t kMaskBytes = 12;

// The compression field's values. With a 64-byte OS/2 header, 3 and 4 mean
// Huffman 1D and RLE24 instead of bit fields and JPEG.
inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3;

}  // namespace destreak::bmp
