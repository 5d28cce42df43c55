#include "pipeline/whole_bitmap.h"

#include <optional>

#include "codecs/bmp_reader.h"
#include "codecs/icon_header.h"
#include "codecs/metafile_header.h"
#include "codecs/registry.h"
#include "filter/planes.h"
#include "platform/errors.h"

namespace destreak::pipeline {

WholeBitmap WholeBitmap::open(const std::string& path) {
  const CodecEntry* codec = codecFor(path);
  if (codec == nullptr) throw EInvalidGraphic(Msg::UnknownExtension, {fileExtension(path)});
  WholeBitmap out;
  switch (codec->format) {
    case FileFormat::Bmp: {
      BmpFile file(path);
      filter::checkFitsPlanes(file.widthPx(), file.heightPx());
      out.bitmap_ = std::move(file).readBitmap();
      out.held_ = true;
      out.widthPx_ = out.bitmap_.widthPx();
      out.heightPx_ = out.bitmap_.heightPx();
      return out;
    }
    case FileFormat::Icon: {
      const std::optional<IconSize> size = readIconSize(readIconFile(path));
      if (!size) throw EInvalidGraphic(Msg::InvalidIcon);
      out.widthPx_ = size->widthPx;
      out.heightPx_ = size->heightPx;
      return out;
    }
    case FileFormat::Metafile: {
      const MetafileSize size = readMetafileFileSize(path);
      out.widthPx_ = size.widthPx;
      out.heightPx_ = size.heightPx;
      return out;
    }
    case FileFormat::Tiff:
    case FileFormat::Png:
    case FileFormat::Fits:
    case FileFormat::Xisf:
      break;  // read as samples by a schedule of their own, never as a bitmap
  }
  throw EInvalidOperation(Msg::NoCanvas);
}

Bitmap& WholeBitmap::bitmap() {
  if (!held_) throw EInvalidOperation(Msg::NoCanvas);
  return bitmap_;
}

}  // namespace destreak::pipeline
