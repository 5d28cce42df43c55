// The open dialog's preview pane: shows the selected file, read on its own,
// scaled down to fit when larger than the pane (aspect kept), with its width
// and height in pixels; an empty area when the file cannot be read.
//
// Files are read on a worker thread so that a 7000 x 5000 picture never
// holds up the dialog; only the newest request is read, and a result that
// arrives for an older selection is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QFrame>
#include <QImage>
#include <QSize>
#include <QString>

namespace destreak {

// What the pane shows for one file: the picture reduced to fit a sample box
// (never enlarged), and the picture's own size.
struct PreviewImage {
  bool readable = false;
  std::int32_t widthPx = 0;
  std::int32_t heightPx = 0;
  QImage sample;
};

// Reads `path` as Load would and reduces it. Never throws: a file that
// cannot be read gives readable == false.
PreviewImage readPreviewImage(const QString& path, int sampleBoxPx);

class PreviewPane : public QFrame {
  Q_OBJECT

 public:
  // How a file is read for showing; called on the worker thread.
  using ReadFunction = std::function<PreviewImage(const QString& path)>;

  // `read` defaults to readPreviewImage(); tests pass their own.
  explicit PreviewPane(QWidget* parent = nullptr, ReadFunction read = {});
  ~PreviewPane() override;

  // Starts showing `path` (empty: nothing); the pane is empty until it has
  // been read. The path already on show is not read again.
  void showFile(const QString& path);
  void clear();

  // What is on show: whether a picture is, its size, and the size text.
  bool hasPicture() const noexcept { return shown_.readable; }
  QSize pictureSize() const noexcept { return {shown_.widthPx, shown_.heightPx}; }
  QString sizeText() const;
  // The path the pane is showing or reading.
  const QString& path() const noexcept { return path_; }

  QSize sizeHint() const override;

 signals:
  // A read has finished and its result is on show (readable or not).
  void previewShown();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Reader;
  void deliver(std::uint64_t serial, PreviewImage image);

  ReadFunction read_;
  std::unique_ptr<Reader> reader_;
  std::uint64_t serial_ = 0;  // of the newest request; GUI thread only
  QString path_;
  PreviewImage shown_;
};

}  // namespace destreak
