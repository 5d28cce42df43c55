// The picture box: holds the current picture and draws it stretched to its
// 720 x 480 box by dropping or repeating whole rows and columns. Draws from a
// scaled copy made when the picture changes, never from the full picture.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include "commands/picture.h"

namespace destreak {

class PictureBox : public QWidget {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);

  Picture& picture() noexcept { return picture_; }
  const Picture& picture() const noexcept { return picture_; }
  // Rebuilds the scaled copy and repaints; call after replacing or changing
  // the picture. Changes to single pixels are shown only after this call.
  // Throws EOutOfMemory when the copy cannot be had; the box then shows
  // nothing until a later call succeeds.
  void pictureChanged();
  // What the box draws: the picture scaled to the box (null when it holds no
  // graphic).
  const QImage& scaledCopy() const noexcept { return scaled_; }

 signals:
  // A double click at `boxPoint` (box coordinates): opens the inspection window.
  void doubleClicked(QPoint boxPoint);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Picture picture_;
  QImage scaled_;
};

}  // namespace destreak
