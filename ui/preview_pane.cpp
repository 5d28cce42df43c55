#include "ui/preview_pane.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <QFile>
#include <QMetaObject>
#include <QPainter>

#include "codecs/bmp_reader.h"
#include "commands/picture.h"
#include "platform/worker_pool.h"
#include "ui/picture_display.h"

namespace destreak {
namespace {

// The reduced copy is made once per file; the pane then draws it at any
// size up to this without reading the file again.
constexpr int kSampleBoxPx = 512;

QSize fitWithin(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage sampleImage(const BmpSample& sample) {
  QImage image(sample.sampleWidthPx, sample.sampleHeightPx, QImage::Format_RGB32);
  for (int sy = 0; sy < sample.sampleHeightPx; ++sy) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(sy));
    const std::int32_t* words = sample.words.data() + std::size_t(sy) * std::size_t(sample.sampleWidthPx);
    for (int sx = 0; sx < sample.sampleWidthPx; ++sx) line[sx] = rgbOfWord(words[sx]);
  }
  return image;
}

}  // namespace

PreviewImage readPreviewImage(const QString& path, int sampleBoxPx) {
  PreviewImage result;
  if (path.isEmpty()) return result;
  try {
    const std::string file = QFile::encodeName(path).toStdString();
    if (isBitmapFileName(file)) {
      // Only the rows and columns shown are read: a small file that claims
      // a huge picture costs the preview no memory of that size.
      const BmpSample sample = readBmpFileSample(file, sampleBoxPx, sampleBoxPx);
      result.widthPx = sample.widthPx;
      result.heightPx = sample.heightPx;
      if (sample.widthPx > 0 && sample.heightPx > 0) result.sample = sampleImage(sample);
    } else {
      Picture picture;
      picture.loadFromFile(file);
      result.widthPx = picture.widthPx();
      result.heightPx = picture.heightPx();
      const QImage shown = picture.displayImage();
      const QSize box(sampleBoxPx, sampleBoxPx);
      if (!shown.isNull())
        result.sample = shown.scaled(fitWithin(shown.size(), box), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
    }
    result.readable = true;
  } catch (...) {
    // A preview that fails stays empty, without a word: the load on confirm
    // is what reports.
    result = PreviewImage();
  }
  return result;
}

// One worker thread that reads the newest request only. Requests that come
// while a file is being read replace each other; the finished read is
// posted back to the pane, which drops it if the selection has moved on.
class PreviewPane::Reader {
 public:
  Reader(PreviewPane* pane, ReadFunction read)
      : pane_(pane), read_(std::move(read)), thread_(startWorkerThread([this] { run(); })) {}

  ~Reader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      pending_.reset();
    }
    wake_.notify_one();
    thread_.join();
  }

  void request(std::uint64_t serial, QString path) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace(serial, std::move(path));
    }
    wake_.notify_one();
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    pending_.reset();
  }

 private:
  void run() {
    for (;;) {
      std::pair<std::uint64_t, QString> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
        if (stop_) return;
        job = std::move(*pending_);
        pending_.reset();
      }
      PreviewImage image = read_(job.second);
      // Posted to the pane's thread; posted events die with the pane, and
      // the pane joins this thread before it goes.
      PreviewPane* pane = pane_;
      const std::uint64_t serial = job.first;
      QMetaObject::invokeMethod(
          pane, [pane, serial, image] { pane->deliver(serial, image); }, Qt::QueuedConnection);
    }
  }

  PreviewPane* const pane_;
  const ReadFunction read_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::pair<std::uint64_t, QString>> pending_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

PreviewPane::PreviewPane(QWidget* parent, ReadFunction read)
    : QFrame(parent), read_(std::move(read)) {
  if (!read_) read_ = [](const QString& path) { return readPreviewImage(path, kSampleBoxPx); };
  setObjectName(QStringLiteral("previewPane"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setMinimumSize(160, 160);
}

PreviewPane::~PreviewPane() {
  reader_.reset();  // joins the worker before the object goes
}

QSize PreviewPane::sizeHint() const { return {240, 240}; }

void PreviewPane::showFile(const QString& path) {
  // The current file and the selection often report the same change.
  if (!path.isEmpty() && path == path_) return;
  ++serial_;
  path_ = path;
  shown_ = PreviewImage();
  update();
  if (path.isEmpty()) {
    if (reader_) reader_->cancel();
    return;
  }
  if (!reader_) {
    try {
      reader_ = std::make_unique<Reader>(this, read_);
    } catch (const std::system_error&) {
      // No thread to be had: read here. The reduced read keeps this short,
      // and a preview that blocks the dialog a moment beats none at all.
      deliver(serial_, read_(path));
      return;
    }
  }
  reader_->request(serial_, path);
}

void PreviewPane::clear() { showFile(QString()); }

void PreviewPane::deliver(std::uint64_t serial, PreviewImage image) {
  if (serial != serial_) return;  // the selection has moved on
  shown_ = std::move(image);
  update();
  emit previewShown();
}

QString PreviewPane::sizeText() const {
  if (!shown_.readable) return QString();
  return QStringLiteral("%1 x %2").arg(shown_.widthPx).arg(shown_.heightPx);
}

void PreviewPane::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!shown_.readable) return;
  QPainter painter(this);
  const QRect inner = contentsRect().adjusted(4, 4, -4, -4);
  const int textHeight = fontMetrics().height();
  const QRect textRect(inner.left(), inner.bottom() - textHeight + 1, inner.width(), textHeight);
  const QRect area(inner.left(), inner.top(), inner.width(),
                   std::max(0, inner.height() - textHeight - 4));
  painter.drawText(textRect, Qt::AlignCenter, sizeText());
  if (shown_.sample.isNull() || area.isEmpty()) return;
  // Shown at its own size when it fits, else reduced to fit, aspect kept.
  const QSize target = fitWithin({shown_.widthPx, shown_.heightPx}, area.size());
  const QRect where(area.left() + (area.width() - target.width()) / 2,
                    area.top() + (area.height() - target.height()) / 2, target.width(),
                    target.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() < shown_.sample.width());
  painter.drawImage(where, shown_.sample);
}

}  // namespace destreak
