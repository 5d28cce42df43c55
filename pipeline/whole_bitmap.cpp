#include "pipeline/whole_bitmap.h"

#include <optional>

#include "codecs/bmp_reader.h"
#include "codecs/icon_header.h"
#include "codecs/metafile_header.h"
#include "codecs/registry.h"
#include "filter/planes.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak::pipeline {
namespace {

// The pixels as readBitmap() gives them, an uncompressed file's read in
// bands on `threads` threads, each taking its own pages' first-touch
// faults: one thread reading 105 MB spends most of its time in the kernel
// zeroing fresh pages. An RLE file is decoded whole, as before.
Bitmap readPixels(BmpFile&& file, int threads) {
  if (file.decodedWhole() || file.widthPx() == 0 || file.heightPx() == 0) return std::move(file).readBitmap();
  const BmpFileReader reader(std::move(file));
  Bitmap bitmap(reader.widthPx(), reader.heightPx(), reader.rowFormat().format());
  const std::size_t stride = bitmap.strideBytes();
  parallelBands(bitmap.heightPx(), threads, [&](std::int32_t first, std::int32_t end) {
    reader.readRows(first, end - first, bitmap.data() + stride * static_cast<std::size_t>(first));
  });
  return bitmap;
}

}  // namespace

WholeBitmap WholeBitmap::open(const std::string& path, int threads) {
  const CodecEntry* codec = codecFor(path);
  if (codec == nullptr) throw EInvalidGraphic(Msg::UnknownExtension, {fileExtension(path)});
  WholeBitmap out;
  switch (codec->format) {
    case FileFormat::Bmp: {
      BmpFile file(path);
      filter::checkFitsPlanes(file.widthPx(), file.heightPx());
      out.bitmap_ = readPixels(std::move(file), threads);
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
