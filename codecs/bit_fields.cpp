#include "codecs/bit_fields.h"

#include <bit>

namespace destreak {

BitField BitField::fromMask(std::uint32_t mask) noexcept {
  BitField f;
  f.mask = mask;
  if (mask != 0) {
    f.shift = std::countr_zero(mask);
    // Span to the highest set bit, so a mask with holes is still well defined.
    f.bits = std::bit_width(mask >> f.shift);
  }
  return f;
}

BitFields BitFields::forFormat(const PixelFormat& format) noexcept {
  if (format.compression == Compression::BitFields) {
    return {BitField::fromMask(format.redMask), BitField::fromMask(format.greenMask),
            BitField::fromMask(format.blueMask)};
  }
  if (format.bitsPerPixel == 16) {
    return {BitField::fromMask(0x7C00), BitField::fromMask(0x03E0), BitField::fromMask(0x001F)};
  }
  return {BitField::fromMask(0xFF0000), BitField::fromMask(0x00FF00), BitField::fromMask(0x0000FF)};
}

}  // namespace destreak
