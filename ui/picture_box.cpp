#include "ui/picture_box.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "ui/picture_display.h"

namespace destreak {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  // Not focusable; with no picture it draws nothing and the window's black
  // shows through.
  setFocusPolicy(Qt::NoFocus);
}

void PictureBox::pictureChanged() {
  // The old copy goes first: it would be stale if the new one cannot be
  // made, and its memory may be what the new one needs.
  scaled_ = QImage();
  update();
  scaled_ = scaledPicture(picture_, size());
}

void PictureBox::paintEvent(QPaintEvent* event) {
  if (scaled_.isNull()) return;
  QPainter painter(this);
  // The controls over the box make the area to paint a region of several
  // rectangles. Drawn through such a clip, Qt blends the copy span by span on
  // its thread pool and waits for those threads, for ever when none can be
  // started (a process short of address space). Within one rectangle the copy
  // is blitted on this thread: RGB32 is what the screen's ARGB32 premultiplied
  // or RGB32 backing store takes without conversion.
  for (const QRect& rect : event->region()) {
    painter.setClipRect(rect);
    painter.drawImage(rect.topLeft(), scaled_, rect);
  }
}

}  // namespace destreak

namespace destreak {

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked(event->position().toPoint());
}

}  // namespace destreak
