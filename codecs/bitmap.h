// A bitmap held exactly in the pixel format it was read in: the pixel array
// is kept as the file lays it out (rows padded to 4 bytes, in the row order
// the height's sign gives), so holding a picture costs its pixel bytes and
// writing it back is a straight copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/bit_fields.h"
#include "codecs/pixel_format.h"

namespace destreak {

class PaletteLookup;

// Thread safety: reading is safe from any number of threads. Writing distinct
// pixels from several threads is safe as long as they lie in distinct bytes:
// distinct rows always do; distinct columns do only for 8 bits per pixel and
// more (1 and 4-bit pixels share bytes within a row).
class Bitmap {
 public:
  // The largest pixel array a bitmap may hold: keeps every size field of the
  // written file (file size, image size) within 32 bits with room to spare.
  static constexpr std::size_t kMaxDataBytes = 0x7FFFFFFF;

  // Bytes of one stored row, in memory as in a BMP file: widthPx pixels
  // rounded up to a multiple of 4 bytes, without overflow for any 32-bit width.
  static std::uint64_t strideFor(std::int32_t widthPx, std::uint16_t bitsPerPixel) noexcept;

  Bitmap() = default;  // the empty 0 x 0 bitmap
  // Storage for widthPx x heightPx pixels of `format`, all bytes zero.
  // Throws the system error form (EWin32Error) when the memory cannot be had,
  // including any size whose pixel array would exceed kMaxDataBytes, and
  // EInvalidGraphic ("Image bitmap incorrecte") for a negative size or a
  // format that cannot be stored or written (bits per pixel other than 1, 4,
  // 8, 16, 24, 32; bit fields below 16 or at 24 bits; no colour table, or
  // more than 256 entries, at 1, 4 or 8 bits; a core header with bit fields
  // or a size its 16-bit fields cannot hold).
  Bitmap(std::int32_t widthPx, std::int32_t heightPx, PixelFormat format);

  Bitmap(Bitmap&&) noexcept;
  Bitmap& operator=(Bitmap&&) noexcept;
  // A 7000 x 5000 picture is 105 MB: no implicit copies.
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap();

  std::int32_t widthPx() const noexcept { return widthPx_; }
  std::int32_t heightPx() const noexcept { return heightPx_; }
  bool empty() const noexcept { return widthPx_ == 0 || heightPx_ == 0; }
  const PixelFormat& format() const noexcept { return format_; }
  std::size_t strideBytes() const noexcept { return strideBytes_; }

  // The pixel array in file order, and the bytes of picture row y (0 = top;
  // nullptr outside 0 .. heightPx-1).
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::uint8_t* data() noexcept { return data_.get(); }
  std::size_t dataBytes() const noexcept { return strideBytes_ * static_cast<std::size_t>(heightPx_); }
  const std::uint8_t* rowBytes(std::int32_t y) const noexcept;
  std::uint8_t* rowBytes(std::int32_t y) noexcept;

  // Colour words (red low byte, green, blue, high byte 0).
  //  - 1, 4, 8 bits: the colour table's entry; an index beyond the table
  //    reads as black.
  //  - 16, 32 bits: each mask's field widened to 8 bits by keeping its top
  //    bits; without masks 16 bits are 5-5-5 and 32 bits are B, G, R and an
  //    ignored fourth byte.
  //  - 24 bits: B, G, R.
  // Writing stores a word so that reading it back gives the same word
  // whenever the picture can hold it (every word read from it can): the
  // lowest index with exactly that colour, the fields through the masks
  // (bits outside them, the fourth byte included, become 0), B, G, R; black
  // in a short table that lacks it, the first index beyond the table. A word
  // the picture cannot hold is stored as the lowest index of the nearest
  // table colour, or with each field keeping the top bits of its byte. The
  // word's high byte is ignored, so -1 writes white.
  // Outside the picture a read gives -1 and a write does nothing.
  std::int32_t pixel(std::int32_t x, std::int32_t y) const;
  void setPixel(std::int32_t x, std::int32_t y, std::int32_t colour);

  // Bulk access, exactly equivalent to pixel()/setPixel() on each of the n
  // pixels (outside the picture: -1 read, write ignored), and fast. Rows are
  // the fastest path; columns touch one cache line per pixel, so read or
  // write neighbouring columns one after the other to reuse those lines.
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, std::int32_t* out) const;
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const std::int32_t* in);
  // readRow and writeRow on the bytes of one row laid out as this bitmap
  // lays out its rows but held elsewhere (a band of a result that is written
  // as it is made); a null row reads -1 and takes no write.
  void decodeRow(const std::uint8_t* row, std::int32_t x0, std::int32_t n, std::int32_t* out) const;
  void encodeRow(std::uint8_t* row, std::int32_t x0, std::int32_t n, const std::int32_t* in) const;
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, std::int32_t* out) const;
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const std::int32_t* in);
  // Asks the processor to fetch the bytes of pixels (x0 .. x0+n-1, y) into
  // the cache ahead of a read or a write; no effect on the pixels. The part
  // outside the picture is left out.
  void prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const noexcept;

 private:
  struct FreeBytes { void operator()(std::uint8_t* p) const noexcept; };
  std::int32_t widthPx_ = 0, heightPx_ = 0;
  PixelFormat format_;
  std::size_t strideBytes_ = 0;
  std::unique_ptr<std::uint8_t[], FreeBytes> data_;

  enum class Layout : std::uint8_t { Index1, Index4, Index8, Masked16, Masked32, Bgr24, Bgrx32 };
  struct PaletteDeleter { void operator()(const PaletteLookup* p) const noexcept; };
  Layout layout_ = Layout::Bgr24;
  BitFields fields_;                                          // 16 and 32 bits
  std::unique_ptr<const PaletteLookup, PaletteDeleter> palette_;  // 1, 4, 8 bits
  struct Access;  // the per-layout pixel code in bitmap.cpp
};

}  // namespace destreak
