#include "pipeline/whole_bitmap.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "codecs/bmp_reader.h"
#include "codecs/icon_header.h"
#include "codecs/metafile_header.h"
#include "codecs/registry.h"
#include "filter/planes.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak::pipeline {
namespace {

// Enough of a metafile to find its size: headers and the first records.
constexpr std::size_t kMetafileProbeBytes = 64u << 10;

// The first `maxBytes` bytes of the file (EFOpenError as every reader).
std::vector<std::uint8_t> readStart(const std::string& path, std::size_t maxBytes) {
  const RegularFile file = openRegularFile(path);
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(file.sizeBytes(), maxBytes));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.fd(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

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
      const std::vector<std::uint8_t> bytes = readStart(path, kMaxIconBytes + 1);
      const std::optional<IconSize> size = bytes.size() > kMaxIconBytes ? std::nullopt : readIconSize(bytes);
      if (!size) throw EInvalidGraphic(Msg::InvalidIcon);
      out.widthPx_ = size->widthPx;
      out.heightPx_ = size->heightPx;
      return out;
    }
    case FileFormat::Metafile: {
      const std::optional<MetafileSize> size = readMetafileSize(readStart(path, kMetafileProbeBytes));
      if (!size) throw EInvalidGraphic(Msg::InvalidMetafile);
      out.widthPx_ = size->widthPx;
      out.heightPx_ = size->heightPx;
      return out;
    }
    case FileFormat::Tiff:
    case FileFormat::Png:
    case FileFormat::Fits:
      break;  // read as samples by a schedule of their own, never as a bitmap
  }
  throw EInvalidOperation(Msg::NoCanvas);
}

Bitmap& WholeBitmap::bitmap() {
  if (!held_) throw EInvalidOperation(Msg::NoCanvas);
  return bitmap_;
}

}  // namespace destreak::pipeline
