// Drawing the inspection view: which pixels go where at a zoom and centre,
// and what each frame reads. A frame reads at most about the view's worth
// of pixels: the picture itself at 1:1 and above (and down to 1/2 when no
// level of the pyramid is finer), else the pyramid level just finer than
// the zoom, scaled down by less than 2.
#pragma once

#include <vector>

#include <QPainter>
#include <QPointF>
#include <QSize>

#include "ui/loupe_pixels.h"
#include "ui/picture_pyramid.h"

namespace destreak {

struct TrailMeasurement;

inline constexpr double kMaxZoom = 16;

// Zoom and centre of a view over a picture. Picture pixel (x, y) covers
// [x, x + 1) x [y, y + 1) in picture coordinates.
struct ViewGeometry {
  QSize pictureSize, viewSize;
  double zoom = 1;
  QPointF centre;  // the picture point at the middle of the view

  // Where the picture's top-left corner lands in the view, rounded to whole
  // view pixels so that at whole zooms every picture pixel is a square of
  // exactly zoom x zoom view pixels.
  QPointF origin() const;
  QPointF toView(QPointF picturePoint) const { return origin() + picturePoint * zoom; }
  QPointF toPicture(QPointF viewPoint) const { return (viewPoint - origin()) / zoom; }
  // The picture pixel under a view point; (-1, -1) outside the picture.
  QPoint pixelAt(QPointF viewPoint) const;
};

// The zoom that shows the whole picture in the view.
double fitZoom(QSize pictureSize, QSize viewSize);
// The wheel's and the keys' steps: powers of two up to kMaxZoom; the
// next one above or below `zoom`.
double zoomStepAbove(double zoom);
double zoomStepBelow(double zoom);

// Draws the picture (black around it). `pyramid` may be null while it is
// being made: the reduced zooms then sample the picture directly, one
// pixel per view pixel.
void drawPictureView(QPainter& painter, const ViewGeometry& view, const LoupePixels& pixels,
                     const PicturePyramid* pyramid);

// A star's marker: its centroid and the lengths of its measured axes.
struct StarMarker {
  double x = 0, y = 0;          // centroid, picture coordinates of pixel centres
  double majorPx = 0, minorPx = 0;  // standard deviations along the axes
  double angleDeg = 0;          // of the major axis, 0 = right, 90 = down
};
// The markers of the measured stars: the axes' lengths from their variances.
std::vector<StarMarker> starMarkers(const TrailMeasurement& measurement);
void drawStarMarkers(QPainter& painter, const ViewGeometry& view, const std::vector<StarMarker>& markers);

}  // namespace destreak
