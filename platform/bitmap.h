// A bitmap held exactly in the pixel format it was read in: the pixel array
// is kept as the file lays it out (rows padded to 4 bytes, in the row order
// the height's sign gives), so holding a picture costs its pixel bytes and
// writing it back is a straight copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pixel_format.h"

namespace destreak {

class Bitmap {
 public:
  Bitmap() = default;  // the empty 0 x 0 bitmap
  // Storage for widthPx x heightPx pixels of `format`, all bytes zero.
  // Throws the system error form (EWin32Error) when the memory cannot be had.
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

  // The pixel array in file order, and the bytes of picture row y (0 = top).
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::uint8_t* data() noexcept { return data_.get(); }
  std::size_t dataBytes() const noexcept { return strideBytes_ * static_cast<std::size_t>(heightPx_); }
  const std::uint8_t* rowBytes(std::int32_t y) const noexcept;
  std::uint8_t* rowBytes(std::int32_t y) noexcept;

  // Colour words (red low byte, green, blue, high byte 0). Writing stores a
  // word so that reading it back gives the same word (see bitmap.cpp).
  std::int32_t pixel(std::int32_t x, std::int32_t y) const;
  void setPixel(std::int32_t x, std::int32_t y, std::int32_t colour);

  // Bulk access, exactly equivalent to pixel()/setPixel() and fast.
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, std::int32_t* out) const;
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const std::int32_t* in);
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, std::int32_t* out) const;
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const std::int32_t* in);

 private:
  struct FreeBytes { void operator()(std::uint8_t* p) const noexcept; };
  std::int32_t widthPx_ = 0, heightPx_ = 0;
  PixelFormat format_;
  std::size_t strideBytes_ = 0;
  std::unique_ptr<std::uint8_t[], FreeBytes> data_;
  // Private helpers (palette reverse lookup, mask shifts) may be added here.
};

}  // namespace destreak
