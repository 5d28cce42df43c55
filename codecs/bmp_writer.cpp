/*
 * Lays a bitmap out as BMP bytes, either into a vector or into a file. Both writeBmp and
 * saveBmpFile take everything before the pixels from bmpPrologue and then append the stored rows
 * untouched, so the fields written there must describe the rows exactly as they are held. A
 * picture without pixels has an empty prologue, and both writers then put out no bytes.
 */
#include "codecs/bmp_writer.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "codecs/bmp_layout.h"
#include "codecs/little_endian.h"

namespace destreak {
namespace {

using namespace bmp;

class LittleEndian {
 public:
  explicit LittleEndian(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) { appendLe16(out_, v); }
  void u32(std::uint32_t v) { appendLe32(out_, v); }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> bmpPrologue(const Bitmap& bitmap) {
  return bmpPrologue(bitmap.format(), bitmap.widthPx(), bitmap.heightPx());
}

std::vector<std::uint8_t> bmpPrologue(const PixelFormat& f, std::int32_t widthPx, std::int32_t heightPx) {
  std::vector<std::uint8_t> out;
  if (widthPx == 0 || heightPx == 0) return out;
  const bool core = f.header == HeaderKind::Core;
  // A core header has no compression field to announce masks, so they are written only after the
  // 40-byte one.
  const bool masks = !core && f.compression == Compression::BitFields;
  const auto entries = static_cast<std::uint32_t>(f.palette.size());
  const std::uint32_t entryBytes = core ? 3 : 4;
  // Where the pixels start, counted from the start of the file: with 256 palette entries and a
  // 40-byte header, 14 + 40 + 256 * 4 = 1078. The fields written below must add up to exactly this
  // number.
  const std::uint32_t offset = kFileHeaderBytes + (core ? kCoreHeaderBytes : kInfoHeaderBytes) +
                               (masks ? kMaskBytes : 0) + entries * entryBytes;
  // A bitmap keeps its pixel array within kMaxDataBytes, so the sum fits.
  const auto dataBytes = static_cast<std::uint32_t>(Bitmap::strideFor(widthPx, f.bitsPerPixel) *
                                                    static_cast<std::uint64_t>(heightPx));
  out.reserve(offset);
  LittleEndian le(out);

  le.u8('B');
  le.u8('M');
  le.u32(offset + dataBytes);
  le.u16(0);
  le.u16(0);
  le.u32(offset);

  const auto width = static_cast<std::uint32_t>(widthPx);
  // A negative height marks top-down rows, in either header's own width.
  const auto height = static_cast<std::uint32_t>(f.topDown ? -heightPx : heightPx);
  if (core) {
    le.u32(kCoreHeaderBytes);
    le.u16(width);
    le.u16(height);
    le.u16(1);
    le.u16(f.bitsPerPixel);
  } else {
    le.u32(kInfoHeaderBytes);
    le.u32(width);
    le.u32(height);
    le.u16(1);
    le.u16(f.bitsPerPixel);
    le.u32(masks ? kBiBitFields : kBiRgb);
    le.u32(dataBytes);
    le.u32(static_cast<std::uint32_t>(f.xPelsPerMeter));
    le.u32(static_cast<std::uint32_t>(f.yPelsPerMeter));
    // The table's real length wins; the stored count is kept only when there is no table.
    le.u32(entries != 0 ? entries : f.colorsUsed);
    le.u32(f.colorsImportant);
    if (masks) {
      le.u32(f.redMask);
      le.u32(f.greenMask);
      le.u32(f.blueMask);
    }
  }
  // Since u8 keeps just the low byte, the entry 0x00112233 goes out as 33 22 11, followed by a
  // zero except in the three-byte core entries.
  for (std::uint32_t e : f.palette) {
    le.u8(e);        // blue
    le.u8(e >> 8);   // green
    le.u8(e >> 16);  // red
    if (!core) le.u8(0);
  }
  return out;
}

void writeBmp(const Bitmap& bitmap, std::vector<std::uint8_t>& out) {
  // Reuses the vector's storage, and copies the rows once without clearing
  // the room first.
  const std::vector<std::uint8_t> prologue = bmpPrologue(bitmap);
  // For an empty bitmap this leaves `out` empty, dropping whatever it held.
  out.assign(prologue.begin(), prologue.end());
  if (bitmap.empty()) return;
  out.insert(out.end(), bitmap.data(), bitmap.data() + bitmap.dataBytes());
}

void saveBmpFile(const Bitmap& bitmap, const std::string& path, const std::string& sourcePath) {
  AtomicFile file(path, sourcePath);
  if (!bitmap.empty()) {
    const std::vector<std::uint8_t> prologue = bmpPrologue(bitmap);
    file.write(prologue.data(), prologue.size());
    // In steps, each one's flush started at once, so that the disk writes
    // the first part while the rest is still being handed over.
    constexpr std::size_t kStepBytes = std::size_t{8} << 20;
    // A pixel array of 20 MB goes out as 8, 8 and 4 MB.
    for (std::size_t at = 0; at < bitmap.dataBytes(); at += kStepBytes) {
      file.write(bitmap.data() + at, std::min(kStepBytes, bitmap.dataBytes() - at));
      file.startFlush();
    }
  }
  // Reached only when every write succeeded, since an exception above skips it; an empty bitmap is
  // committed too, with nothing written.
  file.commit();
}

}  // namespace destreak
