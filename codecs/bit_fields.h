// Bit-field pixels (16 and 32 bits per pixel): where each colour channel sits
// in the pixel word and how its value is brought to 8 bits and back. Kept
// apart from parsing so that widening a field happens in exactly one place.
#pragma once

#include <cstdint>

#include "codecs/pixel_format.h"

namespace destreak {

struct BitField {
  std::uint32_t mask = 0;
  int shift = 0;  // position of the mask's lowest set bit
  int bits = 0;   // from that bit up to the mask's highest set bit

  static BitField fromMask(std::uint32_t mask) noexcept;

  // The channel widened to 8 bits by keeping its top bits: a field wider than
  // 8 bits drops its low bits, a narrower one is shifted left with zeros
  // below it (a 5-bit 31 reads as 248).
  std::uint32_t toByte(std::uint32_t pixel) const noexcept {
    const std::uint32_t v = (pixel & mask) >> shift;
    return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
  }
  // The field bits that read back as `byte`. A byte whose low bits a narrow
  // field cannot hold keeps its top bits (rounds down), so what reading gave
  // always writes back unchanged.
  std::uint32_t fromByte(std::uint32_t byte) const noexcept {
    const std::uint32_t v = bits >= 8 ? byte << (bits - 8) : byte >> (8 - bits);
    return (v << shift) & mask;
  }
};

struct BitFields {
  BitField red, green, blue;

  // The masks of `format`, or the defaults of an uncompressed picture:
  // 5-5-5 for 16 bits, B, G, R and an unused byte for 32 bits.
  static BitFields forFormat(const PixelFormat& format) noexcept;

  // Colour word: red in the low byte, green, blue, high byte 0.
  std::int32_t toColour(std::uint32_t pixel) const noexcept {
    return static_cast<std::int32_t>(red.toByte(pixel) | green.toByte(pixel) << 8 |
                                     blue.toByte(pixel) << 16);
  }
  // Bits outside the three masks (the unused byte, the top bit of 5-5-5)
  // become 0.
  std::uint32_t fromColour(std::int32_t colour) const noexcept {
    const auto c = static_cast<std::uint32_t>(colour);
    return red.fromByte(c & 0xFF) | green.fromByte(c >> 8 & 0xFF) | blue.fromByte(c >> 16 & 0xFF);
  }
};

}  // namespace destreak
