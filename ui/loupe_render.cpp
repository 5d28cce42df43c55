#include "ui/loupe_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/trail_measure.h"

namespace destreak {
namespace {

constexpr double kMinStep = 1.0 / 256;
// Below 1:1 and above the pyramid's first level, the picture itself is read
// only when the part in view is this small (a small picture, or a zoom
// close to 1:1); else the first level is scaled up.
constexpr qint64 kMaxDirectPixels = 4'000'000;

// The picture pixels a view rectangle touches, clipped to the picture.
QRect pixelsIn(const ViewGeometry& view, const QRectF& viewRect, int shift) {
  const double f = 1 << shift;
  const QPointF a = view.toPicture(viewRect.topLeft()) / f, b = view.toPicture(viewRect.bottomRight()) / f;
  const QSize size((view.pictureSize.width() + (1 << shift) - 1) >> shift,
                   (view.pictureSize.height() + (1 << shift) - 1) >> shift);
  const int x0 = std::max(0, static_cast<int>(std::floor(a.x()))), y0 = std::max(0, static_cast<int>(std::floor(a.y())));
  const int x1 = std::min(size.width(), static_cast<int>(std::ceil(b.x())));
  const int y1 = std::min(size.height(), static_cast<int>(std::ceil(b.y())));
  return x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
}

QRectF viewRectOf(const ViewGeometry& view, const QRect& pixels, int shift) {
  const double f = 1 << shift;
  return {view.toView(QPointF(pixels.left(), pixels.top()) * f),
          view.toView(QPointF(pixels.left() + pixels.width(), pixels.top() + pixels.height()) * f)};
}

// One picture pixel per view pixel, nearest, for while the pyramid is made.
void drawSampled(QPainter& painter, const ViewGeometry& view, const LoupePixels& pixels, const QRect& area) {
  const QRectF target = viewRectOf(view, area, 0).intersected(QRectF(QPointF(0, 0), QSizeF(view.viewSize)));
  const QRect out = target.toAlignedRect().intersected(QRect(QPoint(0, 0), view.viewSize));
  if (out.isEmpty()) return;
  QImage image(out.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  const QSize size = view.pictureSize;
  // Every row samples the same columns: found once per frame, -1 off the picture.
  std::vector<int> columns(static_cast<std::size_t>(out.width()));
  for (int c = 0; c < out.width(); ++c) {
    const int x = static_cast<int>(view.toPicture(QPointF(out.left() + c + 0.5, 0)).x());
    columns[static_cast<std::size_t>(c)] = x >= 0 && x < size.width() ? x : -1;
  }
  for (int r = 0; r < out.height(); ++r) {
    const int y = static_cast<int>(view.toPicture(QPointF(0, out.top() + r + 0.5)).y());
    if (y < 0 || y >= size.height()) continue;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
    for (int c = 0; c < out.width(); ++c) {
      const int x = columns[static_cast<std::size_t>(c)];
      if (x >= 0) line[c] = rgbOfWord(pixels.word(x, y));
    }
  }
  painter.drawImage(out.topLeft(), image);
}

}  // namespace

QPointF ViewGeometry::origin() const {
  const QPointF o = QPointF(viewSize.width() / 2.0, viewSize.height() / 2.0) - centre * zoom;
  // Halves round the same way on both sides of 0.
  return {std::floor(o.x() + 0.5), std::floor(o.y() + 0.5)};
}

QPoint ViewGeometry::pixelAt(QPointF viewPoint) const {
  const QPointF p = toPicture(viewPoint);
  const int x = static_cast<int>(std::floor(p.x())), y = static_cast<int>(std::floor(p.y()));
  if (x < 0 || y < 0 || x >= pictureSize.width() || y >= pictureSize.height()) return {-1, -1};
  return {x, y};
}

double fitZoom(QSize pictureSize, QSize viewSize) {
  if (pictureSize.isEmpty() || viewSize.isEmpty()) return 1;
  const double z = std::min(static_cast<double>(viewSize.width()) / pictureSize.width(),
                            static_cast<double>(viewSize.height()) / pictureSize.height());
  return std::clamp(z, kMinStep, kMaxZoom);
}

double zoomStepAbove(double zoom) {
  double step = kMinStep;
  while (step <= zoom * (1 + 1e-9) && step < kMaxZoom) step *= 2;
  return std::min(step, kMaxZoom);
}

double zoomStepBelow(double zoom) {
  double step = kMaxZoom;
  while (step >= zoom * (1 - 1e-9) && step > kMinStep) step /= 2;
  return std::max(step, kMinStep);
}

void drawPictureView(QPainter& painter, const ViewGeometry& view, const LoupePixels& pixels,
                     const PicturePyramid* pyramid) {
  const QRectF all(QPointF(0, 0), QSizeF(view.viewSize));
  painter.fillRect(all, Qt::black);
  const QRect area = pixelsIn(view, all, 0);
  if (area.isEmpty()) return;

  // The level just finer than the zoom: scaled by a factor in (1/2, 1].
  int k = 0;
  while (k < 30 && view.zoom * (2 << k) <= 1 + 1e-9) ++k;
  if (k > 0 && pyramid != nullptr && k < pyramid->firstLevel()) {
    if (static_cast<qint64>(area.width()) * area.height() <= kMaxDirectPixels) k = 0;
    else k = pyramid->firstLevel();
  }
  if (k > 0 && pyramid != nullptr) k = std::min(k, pyramid->lastLevel());

  if (k == 0) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, view.zoom < 1);
    painter.drawImage(viewRectOf(view, area, 0), pixels.image(area));
    return;
  }
  if (pyramid == nullptr || pyramid->level(k) == nullptr) {
    drawSampled(painter, view, pixels, area);
    return;
  }
  const QRect levelArea = pixelsIn(view, all, k);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(viewRectOf(view, levelArea, k), *pyramid->level(k), QRectF(levelArea));
}

std::vector<StarMarker> starMarkers(const TrailMeasurement& measurement) {
  std::vector<StarMarker> out;
  out.reserve(measurement.stars.size());
  for (const stars::Star& s : measurement.stars) {
    out.push_back({s.x, s.y, std::sqrt(std::max(0.0, s.majorVar)), std::sqrt(std::max(0.0, s.minorVar)), s.angleDeg});
  }
  return out;
}

void drawStarMarkers(QPainter& painter, const ViewGeometry& view, const std::vector<StarMarker>& markers) {
  painter.save();
  // Below 1:1 the markers are small and many (thousands at fit): smoothing
  // them would cost more than the frame itself.
  painter.setRenderHint(QPainter::Antialiasing, view.zoom >= 1);
  QPen pen(QColor(80, 255, 80));
  pen.setCosmetic(true);
  pen.setWidthF(view.zoom >= 1 ? 1.25 : 1.0);
  painter.setPen(pen);
  // Every outline as a polygon of segments, drawn in one call.
  const int sides = view.zoom >= 1 ? 32 : 12;
  std::vector<QPointF> unit(static_cast<std::size_t>(sides) + 1);
  for (int i = 0; i <= sides; ++i) {
    const double t = 2 * 3.14159265358979323846 * i / sides;
    unit[static_cast<std::size_t>(i)] = QPointF(std::cos(t), std::sin(t));
  }
  std::vector<QLineF> lines;
  lines.reserve(markers.size() * static_cast<std::size_t>(sides));
  const QRectF visible = QRectF(QPointF(0, 0), QSizeF(view.viewSize)).adjusted(-64, -64, 64, 64);
  for (const StarMarker& m : markers) {
    // Pixel x's centre is at x + 0.5 in view terms.
    const QPointF at = view.toView(QPointF(m.x + 0.5, m.y + 0.5));
    if (!visible.contains(at)) continue;
    // Three standard deviations along each axis, outside the star's visible
    // core; at low zooms enlarged, shape kept, so that the major axis spans
    // at least 12 view pixels.
    double major = 3 * m.majorPx * view.zoom, minor = 3 * m.minorPx * view.zoom;
    const double grow = major > 0 ? std::max(1.0, 6.0 / major) : 1.0;
    major = std::max(major * grow, 6.0);
    minor = std::max(minor * grow, 2.0);
    const double rad = m.angleDeg * 3.14159265358979323846 / 180;
    const QPointF u(std::cos(rad) * major, std::sin(rad) * major), v(-std::sin(rad) * minor, std::cos(rad) * minor);
    QPointF last = at + u;
    for (int i = 1; i <= sides; ++i) {
      const QPointF& c = unit[static_cast<std::size_t>(i)];
      const QPointF next = at + u * c.x() + v * c.y();
      lines.emplace_back(last, next);
      last = next;
    }
  }
  painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  painter.restore();
}

}  // namespace destreak
