#include "codecs/bmp_header.h"

#include <algorithm>
#include <bit>

#include "codecs/bitmap.h"
#include "codecs/bmp_layout.h"
#include "codecs/little_endian.h"
#include "platform/errors.h"

namespace destreak {
namespace {

using namespace bmp;

bool knownHeaderSize(std::uint32_t size) {
  switch (size) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
  }
}

// With a 64-byte OS/2 header, compressions 3 and 4 (Huffman 1D, RLE24) are
// not held here.

// Version 5 colour space kinds naming a linked or embedded ICC profile.
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;    // 'LINK'
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

[[noreturn]] void invalid() { throw EInvalidGraphic(Msg::InvalidBitmap); }
[[noreturn]] void cutShort() { throw EReadError(Msg::ReadError); }

class LittleEndian {
 public:
  explicit LittleEndian(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool has(std::size_t offset, std::size_t n) const { return offset <= bytes_.size() && n <= bytes_.size() - offset; }
  std::uint16_t u16(std::size_t at) const { return loadLe16(bytes_.data() + at); }
  std::uint32_t u32(std::size_t at) const { return loadLe32(bytes_.data() + at); }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A mask must be one run of set bits inside the pixel, and no two masks may
// share a bit: anything else has no meaning as a colour channel. A zero mask
// is allowed and reads as a channel that is always 0.
void checkMasks(const PixelFormat& f) {
  const std::uint64_t pixelBits = (std::uint64_t{1} << f.bitsPerPixel) - 1;
  const std::uint32_t masks[] = {f.redMask, f.greenMask, f.blueMask};
  std::uint32_t seen = 0;
  for (std::uint32_t m : masks) {
    if (m == 0) continue;
    const std::uint32_t run = m >> std::countr_zero(m);
    if ((run & (run + 1)) != 0 || (m & ~pixelBits) != 0 || (m & seen) != 0) invalid();
    seen |= m;
  }
}

}  // namespace

BmpLayout parseBmpHeaders(std::span<const std::uint8_t> prefix, const BmpLimits& limits) {
  const LittleEndian in(prefix);
  if (!in.has(0, kFileHeaderBytes)) cutShort();
  if (prefix[0] != 'B' || prefix[1] != 'M') invalid();
  // The file size field (offset 2) is ignored: OS/2 writers often put the
  // size of the headers there instead.
  BmpLayout out;
  out.pixelOffset = in.u32(10);

  if (!in.has(kFileHeaderBytes, 4)) cutShort();
  const std::uint32_t headerBytes = in.u32(kFileHeaderBytes);
  if (!knownHeaderSize(headerBytes)) invalid();
  if (!in.has(kFileHeaderBytes, headerBytes)) cutShort();
  const std::size_t h = kFileHeaderBytes;
  PixelFormat& f = out.format;

  std::uint32_t compression = kBiRgb;
  std::int64_t width = 0, height = 0;
  std::uint16_t planes = 0;
  if (headerBytes == kCoreHeaderBytes) {
    f.header = HeaderKind::Core;
    width = in.u16(h + 4);
    height = in.u16(h + 6);
    planes = in.u16(h + 8);
    f.bitsPerPixel = in.u16(h + 10);
  } else {
    f.header = HeaderKind::Info;
    width = in.i32(h + 4);
    height = in.i32(h + 8);
    planes = in.u16(h + 12);
    f.bitsPerPixel = in.u16(h + 14);
    if (headerBytes >= kInfoHeaderBytes) {
      compression = in.u32(h + 16);
      out.imageSizeBytes = in.u32(h + 20);
      f.xPelsPerMeter = in.i32(h + 24);
      f.yPelsPerMeter = in.i32(h + 28);
      f.colorsUsed = in.u32(h + 32);
      f.colorsImportant = in.u32(h + 36);
    }
  }
  if (planes != 1) invalid();

  switch (f.bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: invalid();
  }
  if (compression == kBiRgb) {
    out.coding = BmpCoding::Raw;
  } else if (compression == kBiRle8 && f.bitsPerPixel == 8) {
    out.coding = BmpCoding::Rle8;
  } else if (compression == kBiRle4 && f.bitsPerPixel == 4) {
    out.coding = BmpCoding::Rle4;
  } else if (compression == kBiBitFields && headerBytes != kOs2HeaderBytes &&
             (f.bitsPerPixel == 16 || f.bitsPerPixel == 32)) {
    f.compression = Compression::BitFields;
  } else {
    invalid();
  }

  // A negative height means rows stored top-down; run-length data can only
  // be stored bottom-up, and a negative width means nothing.
  if (height < 0) {
    f.topDown = true;
    height = -height;
    if (out.coding != BmpCoding::Raw) invalid();
  }
  if (width <= 0 || height <= 0 || width > limits.maxDimensionPx || height > limits.maxDimensionPx) invalid();
  out.widthPx = static_cast<std::int32_t>(width);
  out.heightPx = static_cast<std::int32_t>(height);

  // Colour management is not applied, and the file written back carries no
  // profile: a picture that depends on one would silently change colour.
  if (headerBytes == kV5HeaderBytes) {
    const std::uint32_t space = in.u32(h + 56);
    if (space == kProfileLinked || space == kProfileEmbedded) invalid();
  }

  std::size_t tableStart = h + headerBytes;
  if (f.compression == Compression::BitFields) {
    // Masks follow a 40-byte header and sit inside the larger ones.
    std::size_t at = h + kInfoHeaderBytes;
    if (headerBytes == kInfoHeaderBytes) {
      if (!in.has(at, 12)) cutShort();
      tableStart += 12;
    }
    f.redMask = in.u32(at);
    f.greenMask = in.u32(at + 4);
    f.blueMask = in.u32(at + 8);
    checkMasks(f);
  }

  // The pixel data cannot begin inside the headers.
  if (out.pixelOffset < tableStart) invalid();

  // Colour table: the header's count, the full 2^bits when it is 0 (a core
  // header has no count), clamped to what the pixels can index. A table that
  // would overlap the pixel data is shorter than its count says (OS/2 files
  // with a partial table); the pixel offset then tells its real length.
  const std::size_t entryBytes = f.header == HeaderKind::Core ? 3 : 4;
  std::uint64_t entries = f.header == HeaderKind::Core ? 0 : f.colorsUsed;
  if (f.bitsPerPixel <= 8) {
    const std::uint32_t reachable = 1u << f.bitsPerPixel;
    if (entries == 0 || entries > reachable) entries = reachable;
  } else {
    entries = std::min<std::uint64_t>(entries, kBmpMaxPaletteEntries);
  }
  entries = std::min<std::uint64_t>(entries, (out.pixelOffset - tableStart) / entryBytes);
  if (f.bitsPerPixel <= 8 && entries == 0) invalid();
  if (!in.has(tableStart, entries * entryBytes)) cutShort();
  f.palette.resize(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = tableStart + i * entryBytes;
    f.palette[i] = std::uint32_t{prefix[at]} | std::uint32_t{prefix[at + 1]} << 8 |
                   std::uint32_t{prefix[at + 2]} << 16;  // B, G, R -> 0x00RRGGBB
  }

  if (bmpPixelBytes(out) > limits.maxPixelBytes) throwOutOfPictureMemory();
  return out;
}

std::uint64_t bmpPixelBytes(const BmpLayout& layout) {
  const std::uint64_t rowBytes = layout.coding == BmpCoding::Raw
                                     ? Bitmap::strideFor(layout.widthPx, layout.format.bitsPerPixel)
                                     : std::uint64_t(layout.widthPx) * 4;
  return rowBytes * std::uint64_t(layout.heightPx);
}

}  // namespace destreak
