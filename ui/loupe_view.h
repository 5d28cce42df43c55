// The inspection window's picture view: zoom about the pointer, drag to
// pan, the keys, the star markers and the "before" mark. It draws what the
// window gives it and owns none of it.
#pragma once

#include <vector>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "ui/loupe_pixels.h"
#include "ui/loupe_render.h"
#include "ui/picture_pyramid.h"

namespace destreak {

class LoupeView final : public QWidget {
  Q_OBJECT

 public:
  explicit LoupeView(QWidget* parent = nullptr);

  // What to draw; the pointers stay the caller's and must stay valid until
  // the next call. A new picture size re-centres the view at the same zoom.
  void setPicture(const LoupePixels* pixels, const PicturePyramid* pyramid, bool before);
  void setMarkers(std::vector<StarMarker> markers);
  bool markersShown() const { return markersShown_; }
  void setMarkersShown(bool shown);

  const ViewGeometry& geometry() const { return view_; }
  // The zoom, about a view point (the picture point there stays there).
  void zoomTo(double zoom, QPointF about);
  void zoomIn(QPointF about) { zoomTo(zoomStepAbove(view_.zoom), about); }
  void zoomOut(QPointF about);
  void fit();
  // 1:1 with picture pixel `pixel` in the middle.
  void showActualPixels(QPoint pixel);
  void panBy(QPointF viewDelta);
  QPointF middle() const { return {width() / 2.0, height() / 2.0}; }

  // While the main window's Apply runs: keep showing the current frame and
  // read no pixels until thaw().
  void freeze();
  void thaw();

  // The frame as drawn (also for the benchmark and the tests).
  void paintFrame(QPainter& painter);

 signals:
  // The picture pixel under the pointer, (-1, -1) when none.
  void pointerPixel(QPoint pixel);
  void beforeHeld(bool held);  // Space pressed or released
  void beforeToggled();        // B
  void markersToggled();       // M

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void changed();
  void clampCentre();
  void reportPointer();

  const LoupePixels* pixels_ = nullptr;
  const PicturePyramid* pyramid_ = nullptr;
  bool before_ = false;
  std::vector<StarMarker> markers_;
  bool markersShown_ = true;
  ViewGeometry view_;
  bool fitting_ = false;  // follows the window's size while fitted
  QImage frozen_;
  QPoint dragFrom_;
  bool dragging_ = false;
  QPoint pointer_{-1, -1};
  int wheelEighths_ = 0;
};

}  // namespace destreak
