// An input the whole-picture schedule holds as a bitmap: a BMP file opened
// once (its size checked against the planes from the headers, before pixel
// memory is taken, then its pixels read from the same open file), or an
// icon or a metafile known by its header, which has a size but no bitmap
// and is refused with the window's words as soon as its pixels are asked
// for. No Qt: the icon is never decoded.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/bitmap.h"

namespace destreak::pipeline {

class WholeBitmap {
 public:
  // By the registry: a BMP file (EPictureTooLarge above the planes, else
  // what readBmpFile throws), an icon (EInvalidGraphic InvalidIcon unless
  // its directory is sound), a metafile (InvalidMetafile unless its header
  // gives a size); EInvalidGraphic UnknownExtension for any other name
  // (before the file is opened, as the window's Load). A BMP's rows are
  // read on `threads` threads (0: every CPU this process may use).
  static WholeBitmap open(const std::string& path, int threads = 1);

  std::int32_t widthPx() const noexcept { return widthPx_; }
  std::int32_t heightPx() const noexcept { return heightPx_; }
  // The pixels; EInvalidOperation (NoCanvas) for an icon or a metafile.
  Bitmap& bitmap();

 private:
  WholeBitmap() = default;
  Bitmap bitmap_;
  bool held_ = false;
  std::int32_t widthPx_ = 0, heightPx_ = 0;
};

}  // namespace destreak::pipeline
