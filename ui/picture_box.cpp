#include "ui/picture_box.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/picture_display.h"

namespace destreak {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  // Not focusable; with no picture it draws nothing and the window's black
  // shows through.
  setFocusPolicy(Qt::NoFocus);
}

void PictureBox::pictureChanged() {
  scaled_ = scaledPicture(picture_, size());
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (scaled_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, scaled_);
}

}  // namespace destreak

namespace destreak {

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked(event->position().toPoint());
}

}  // namespace destreak
