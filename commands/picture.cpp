/*
 * Keeps one graphic behind a pointer and fills it from a file or a given bitmap. Both ways build a
 * complete new Graphic and move it in as the last step. Pixel access and saving go through
 * bitmap(), which refuses icons and metafiles; those are shown through displayImage() instead.
 */
#include "commands/picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <vector>

#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"
#include "platform/errors.h"
#include "codecs/icon_header.h"
#include "codecs/metafile_header.h"

namespace destreak {
namespace {

// The placeholder only stands in on screen, where the picture box shows it
// scaled down anyway; its longer side is kept to this many pixels.
constexpr int kMaxPlaceholderSidePx = 1024;

// Draws a grey box with a border and both diagonals in the metafile's proportions. It only ever
// shrinks: 4096 x 2048 has scale 0.25 and gives 1024 x 512, while 300 x 200 keeps its size.
QImage metafilePlaceholder(std::int32_t widthPx, std::int32_t heightPx) {
  if (widthPx <= 0 || heightPx <= 0) return QImage();
  const double scale = std::min(1.0, double(kMaxPlaceholderSidePx) / std::max(widthPx, heightPx));
  // A long, thin size such as 5000 x 2 would truncate its short side to 0, hence the minimum of 1.
  QImage image(std::max(1, int(widthPx * scale)), std::max(1, int(heightPx * scale)), QImage::Format_RGB32);
  image.fill(QColor(0xE0, 0xE0, 0xE0));
  QPainter painter(&image);
  painter.setPen(QColor(0xA0, 0xA0, 0xA0));
  painter.drawRect(0, 0, image.width() - 1, image.height() - 1);
  painter.drawLine(0, 0, image.width() - 1, image.height() - 1);
  painter.drawLine(0, image.height() - 1, image.width() - 1, 0);
  return image;
}

}  // namespace

// For a metafile, widthPx and heightPx are the size read from the file, which may be larger than
// the placeholder in image.
struct Picture::Graphic {
  GraphicKind kind = GraphicKind::None;
  Bitmap bitmap;       // Bitmap kind (and an empty one for None)
  QImage image;        // Icon: the icon; Metafile: its placeholder
  std::int32_t widthPx = 0, heightPx = 0;
};

Picture::Picture() : graphic_(std::make_unique<Graphic>()) {}
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

// A moved-from Picture has a null graphic_; these three then answer as for an empty one.
GraphicKind Picture::kind() const noexcept { return graphic_ ? graphic_->kind : GraphicKind::None; }
std::int32_t Picture::widthPx() const noexcept { return graphic_ ? graphic_->widthPx : 0; }
std::int32_t Picture::heightPx() const noexcept { return graphic_ ? graphic_->heightPx : 0; }

void Picture::loadFromFile(const std::string& path) {
  const CodecEntry* codec = codecFor(path);
  const std::optional<FileFormat> format = codec != nullptr ? std::optional(codec->format) : std::nullopt;
  // Everything is read into a new graphic first; the held one is replaced
  // only once that succeeded.
  auto next = std::make_unique<Graphic>();
  if (format == FileFormat::Bmp) {
    next->kind = GraphicKind::Bitmap;
    next->bitmap = readBmpFile(path);
    next->widthPx = next->bitmap.widthPx();
    next->heightPx = next->bitmap.heightPx();
  } else if (format == FileFormat::Icon) {
    const std::vector<std::uint8_t> bytes = readIconFile(path);
    // fromRawData does not copy, so bytes must outlive data, and with it the buffer and the
    // reader.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    reader.setDecideFormatFromContent(false);
    QImage icon = reader.read();
    if (icon.isNull()) throw EInvalidGraphic(Msg::InvalidIcon);
    next->kind = GraphicKind::Icon;
    next->image = icon.copy();  // detach from the buffer's bytes
    next->widthPx = icon.width();
    next->heightPx = icon.height();
  } else if (format == FileFormat::Metafile) {
    const MetafileSize size = readMetafileFileSize(path);
    next->kind = GraphicKind::Metafile;
    next->widthPx = size.widthPx;
    next->heightPx = size.heightPx;
    next->image = metafilePlaceholder(size.widthPx, size.heightPx);
  } else {
    // Reached both by an extension without a codec and by one whose format this holder does not
    // take.
    throw EInvalidGraphic(Msg::UnknownExtension, {fileExtension(path)});
  }
  graphic_ = std::move(next);
}

void Picture::setBitmap(Bitmap bitmap) {
  auto next = std::make_unique<Graphic>();
  next->kind = GraphicKind::Bitmap;
  next->widthPx = bitmap.widthPx();
  next->heightPx = bitmap.heightPx();
  // The size is read before this move, which may leave the source empty.
  next->bitmap = std::move(bitmap);
  graphic_ = std::move(next);
}

// An empty holder passes the kind check and lends its empty bitmap.
Bitmap& Picture::bitmap() {
  if (!graphic_) graphic_ = std::make_unique<Graphic>();  // a moved-from holder holds none
  if (graphic_->kind == GraphicKind::Icon || graphic_->kind == GraphicKind::Metafile) {
    throw EInvalidOperation(Msg::NoCanvas);
  }
  return graphic_->bitmap;
}

const Bitmap& Picture::bitmap() const {
  // A const holder cannot give itself a new graphic, so moved-from ones share this empty bitmap.
  static const Bitmap kNone;
  if (!graphic_) return kNone;
  if (graphic_->kind == GraphicKind::Icon || graphic_->kind == GraphicKind::Metafile) {
    throw EInvalidOperation(Msg::NoCanvas);
  }
  return graphic_->bitmap;
}

QImage Picture::displayImage() const { return graphic_ ? graphic_->image : QImage(); }

// For an icon or a metafile bitmap() throws while the arguments are evaluated, before any saving
// starts.
void Picture::saveToFile(const std::string& path, const std::string& sourcePath) const {
  saveBmpFile(bitmap(), path, sourcePath);
}

}  // namespace destreak
