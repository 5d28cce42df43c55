/*
 * Shows a picture at a zoom and centre, moves it by mouse and keys, and reports the picture pixel
 * under the pointer. Input ends in zoomTo, fit or panBy, which change view_ and call changed() to
 * repaint and report again, since the picture may have moved under a resting pointer. While
 * fitting_ is set, the zoom follows the widget's size; zoomTo and panBy clear it. The pixels and
 * pyramid are borrowed and must stay valid while they are set. Between freeze() and thaw(),
 * painting uses a stored image instead of them.
 */
#include "ui/loupe_view.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace destreak {

LoupeView::LoupeView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves would arrive only with a button down and the pixel readout would stand
  // still.
  setMouseTracking(true);
  // Qt no longer clears the background, so each paint path has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 120);
  setCursor(Qt::OpenHandCursor);
}

void LoupeView::setPicture(const LoupePixels* pixels, const PicturePyramid* pyramid, bool before) {
  const QSize size = pixels != nullptr ? pixels->size() : QSize();
  pixels_ = pixels;
  pyramid_ = pyramid;
  before_ = before;
  // A picture of the same size keeps zoom and centre, so switching between two versions shows the
  // same spot.
  if (size != view_.pictureSize) {
    view_.pictureSize = size;
    view_.centre = QPointF(size.width() / 2.0, size.height() / 2.0);
    if (fitting_) view_.zoom = fitZoom(size, this->size());
  }
  changed();
}

void LoupeView::setMarkers(std::vector<StarMarker> markers) {
  markers_ = std::move(markers);
  update();
}

void LoupeView::setMarkersShown(bool shown) {
  markersShown_ = shown;
  update();
}

void LoupeView::zoomTo(double zoom, QPointF about) {
  // Never below the whole picture (or 1:1 for a picture smaller than the
  // view), never above 16:1.
  const double fit = fitZoom(view_.pictureSize, size());
  zoom = std::clamp(zoom, std::min(fit, 1.0), kMaxZoom);
  // Read before the zoom changes, because toPicture depends on it. The new centre then keeps this
  // point under `about`: with the middle at x 400, `about` at 500, the point at 1000 and zoom 2,
  // the centre becomes 1000 - 100 / 2 = 950, and (1000 - 950) * 2 + 400 is 500 again.
  const QPointF fixed = view_.toPicture(about);
  view_.zoom = zoom;
  view_.centre = fixed + (middle() - about) / zoom;
  fitting_ = false;
  clampCentre();
  changed();
}

void LoupeView::zoomOut(QPointF about) {
  const double fit = fitZoom(view_.pictureSize, size());
  const double next = zoomStepBelow(view_.zoom);
  // Stops at the fit when the next power of two would jump past it: from 0.5 with a fit of 0.3,
  // the step to 0.25 becomes fit(), which also makes the zoom follow resizes again. A fit of 1 or
  // more is no stop, as such a picture may shrink to 1:1.
  if (next < fit && fit < view_.zoom * (1 - 1e-9) && fit < 1) {
    this->fit();
    return;
  }
  zoomTo(next, about);
}

void LoupeView::fit() {
  view_.zoom = fitZoom(view_.pictureSize, size());
  view_.centre = QPointF(view_.pictureSize.width() / 2.0, view_.pictureSize.height() / 2.0);
  fitting_ = true;
  changed();
}

void LoupeView::showActualPixels(QPoint pixel) {
  view_.zoom = 1;
  view_.centre = QPointF(pixel.x() + 0.5, pixel.y() + 0.5);
  fitting_ = false;
  clampCentre();
  changed();
}

void LoupeView::panBy(QPointF viewDelta) {
  // Dragging right moves the centre left: 40 view pixels at zoom 2 are 20 picture pixels.
  view_.centre -= viewDelta / view_.zoom;
  fitting_ = false;
  clampCentre();
  changed();
}

void LoupeView::clampCentre() {
  // The centre stays on the picture, so that some of it is always in view.
  view_.centre.setX(std::clamp(view_.centre.x(), 0.0, static_cast<double>(view_.pictureSize.width())));
  view_.centre.setY(std::clamp(view_.centre.y(), 0.0, static_cast<double>(view_.pictureSize.height())));
}

// Draws the current frame into frozen_, so it has to run while the pixels can still be read.
void LoupeView::freeze() {
  frozen_ = QImage(size(), QImage::Format_RGB32);
  QPainter painter(&frozen_);
  paintFrame(painter);
}

void LoupeView::thaw() {
  // A null image is what marks the view as not frozen, so this must precede changed(), whose
  // report would otherwise be skipped.
  frozen_ = QImage();
  changed();
}

void LoupeView::changed() {
  update();
  reportPointer();
}

void LoupeView::reportPointer() {
  if (!frozen_.isNull()) return;
  // A negative x means that the pointer is off the widget. The half pixel asks for the middle of
  // the view pixel rather than its corner.
  emit pointerPixel(pointer_.x() >= 0 && pixels_ != nullptr ? view_.pixelAt(QPointF(pointer_) + QPointF(0.5, 0.5))
                                                            : QPoint(-1, -1));
}

void LoupeView::paintFrame(QPainter& painter) {
  view_.viewSize = size();
  if (pixels_ == nullptr) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  drawPictureView(painter, view_, *pixels_, pyramid_);
  if (markersShown_) drawStarMarkers(painter, view_, markers_);
  if (before_) {
    // The mark that the earlier picture is showing, in the top-left corner.
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    const QRect box(8, 8, 72, 26);
    painter.fillRect(box, QColor(0, 0, 0, 180));
    painter.setPen(QColor(255, 210, 80));
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("before"));
  }
}

void LoupeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!frozen_.isNull()) {
    // The widget may have grown since the freeze; the part the stored image doesn't reach stays
    // black.
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(0, 0, frozen_);
    return;
  }
  paintFrame(painter);
}

void LoupeView::resizeEvent(QResizeEvent*) {
  view_.viewSize = size();
  if (fitting_) view_.zoom = fitZoom(view_.pictureSize, size());
  changed();
}

// What is left below a full notch waits in wheelEighths_ for the next event: three reports of 50
// give one step and leave 30.
void LoupeView::wheelEvent(QWheelEvent* event) {
  // One step per notch (120 eighths of a degree), however the wheel reports.
  wheelEighths_ += event->angleDelta().y();
  const QPointF at = event->position();
  while (wheelEighths_ >= 120) wheelEighths_ -= 120, zoomIn(at);
  while (wheelEighths_ <= -120) wheelEighths_ += 120, zoomOut(at);
  event->accept();
}

void LoupeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragFrom_ = event->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void LoupeView::mouseMoveEvent(QMouseEvent* event) {
  pointer_ = event->position().toPoint();
  if (dragging_) {
    const QPoint delta = pointer_ - dragFrom_;
    // Moved along with the pointer, so that the next delta counts from this event and not from the
    // press.
    dragFrom_ = pointer_;
    panBy(QPointF(delta));
    return;
  }
  reportPointer();
}

void LoupeView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

void LoupeView::leaveEvent(QEvent*) {
  pointer_ = QPoint(-1, -1);
  reportPointer();
}

void LoupeView::keyPressEvent(QKeyEvent* event) {
  const QPointF at = middle();
  switch (event->key()) {
    case Qt::Key_1: zoomTo(1, at); break;
    case Qt::Key_0:
    case Qt::Key_F: fit(); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomIn(at); break;
    case Qt::Key_Minus: zoomOut(at); break;
    case Qt::Key_Space:
      // A held key repeats; only the first press counts, and keyReleaseEvent likewise ignores the
      // repeated releases.
      if (!event->isAutoRepeat()) emit beforeHeld(true);
      break;
    case Qt::Key_B: emit beforeToggled(); break;
    case Qt::Key_M: emit markersToggled(); break;
    // Returns before accept(), leaving it to QWidget whether the key goes on to the parent.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void LoupeView::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    emit beforeHeld(false);
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

}  // namespace destreak
