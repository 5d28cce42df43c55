#include "ui/picture_box.h"

#include <QPainter>

#include "ui/picture_display.h"

namespace destreak {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Drawn over completely when it holds a picture; black shows through
  // from the window otherwise.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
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
