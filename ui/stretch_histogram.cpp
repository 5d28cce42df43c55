/*
 * Draws the bins as a filled curve under three vertical handles, and lets the user move those by
 * mouse or keyboard. xOf() and valueAt() convert between values on [0, 1] and widget pixels.
 * Dragging and arrow keys both end in moveHandle(), which limits the value, stores it, repaints
 * and emits stretchEdited(). setStretch() does not emit, so a handler of that signal can call it
 * without a loop.
 */
#include "ui/stretch_histogram.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace destreak {
namespace {

constexpr double kMarginPx = 6;
constexpr double kGrabPx = 8;
constexpr double kKeyStep = 0.002;

}  // namespace

StretchHistogram::StretchHistogram(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(60);
  setToolTip(QStringLiteral("Drag the black point, midtone and white point; or Tab to one and use the arrow keys"));
}

void StretchHistogram::setBins(std::vector<std::uint32_t> bins) {
  bins_ = std::move(bins);
  update();
}

void StretchHistogram::setStretch(const ChannelStretch& stretch) {
  stretch_ = stretch;
  update();
}

double StretchHistogram::xOf(double value) const { return kMarginPx + value * (width() - 2 * kMarginPx); }
double StretchHistogram::valueAt(double x) const {
  // A drag past either edge stays pinned to 0 or 1. The lower bound of 1 avoids dividing by zero
  // when the widget is no wider than its margins.
  return std::clamp((x - kMarginPx) / std::max(1.0, width() - 2 * kMarginPx), 0.0, 1.0);
}

// The midtone handle sits where its balance falls between black and white.
double StretchHistogram::handleValue(Handle h) const {
  switch (h) {
    case Black: return stretch_.black;
    case White: return stretch_.white;
    // The midtone is stored as a fraction of the span, so its handle shifts when black or white
    // moves. Black 0.2, white 0.8 and mid 0.25 put it at 0.2 + 0.25 * 0.6 = 0.35; moveHandle()
    // does the reverse.
    case Mid: return stretch_.black + stretch_.mid * (stretch_.white - stretch_.black);
    case None: break;
  }
  return 0;
}

void StretchHistogram::moveHandle(Handle h, double value) {
  constexpr double kGap = 1e-4;
  ChannelStretch s = stretch_;
  switch (h) {
    // The gap keeps black below white, so the division for Mid never meets a zero span.
    case Black: s.black = std::clamp(value, 0.0, s.white - kGap); break;
    case White: s.white = std::clamp(value, s.black + kGap, 1.0); break;
    case Mid: s.mid = std::clamp((value - s.black) / (s.white - s.black), 1e-4, 1 - 1e-4); break;
    case None: return;
  }
  // Pushing a handle against its limit changes nothing and sends no signal.
  if (s == stretch_) return;
  stretch_ = s;
  update();
  emit stretchEdited(stretch_);
}

void StretchHistogram::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(24, 24, 24));
  if (!bins_.empty()) {
    const double top = *std::max_element(bins_.begin(), bins_.end());
    // Logarithms keep small counts visible: beside a bin of a million, a count of 1 still gets 5%
    // of the height. All-zero bins draw flat.
    const double scale = top > 0 ? (height() - 2 * kMarginPx) / std::log1p(top) : 0;
    QPainterPath path(QPointF(xOf(0), height() - kMarginPx));
    for (std::size_t i = 0; i < bins_.size(); ++i) {
      const double v = static_cast<double>(i) / static_cast<double>(bins_.size() - 1);
      path.lineTo(xOf(v), height() - kMarginPx - std::log1p(bins_[i]) * scale);
    }
    path.lineTo(xOf(1), height() - kMarginPx);
    painter.fillPath(path, QColor(150, 150, 150));
  }
  const QColor colours[] = {QColor(90, 140, 255), QColor(255, 210, 80), QColor(240, 240, 240)};
  // colours is indexed by the handle, so its order must follow the enum.
  for (Handle h : {Black, Mid, White}) {
    const double x = xOf(handleValue(h));
    painter.setPen(QPen(colours[h], h == selected_ && hasFocus() ? 3 : 1));
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
  }
}

void StretchHistogram::mousePressEvent(QMouseEvent* event) {
  const double x = event->position().x();
  Handle nearest = None;
  double best = kGrabPx;
  // Mid comes first and the test is strict, so Mid wins when handles coincide. A press 8 pixels or
  // more from every handle drags nothing and leaves the selection as it was.
  for (Handle h : {Mid, Black, White}) {
    const double d = std::abs(xOf(handleValue(h)) - x);
    if (d < best) best = d, nearest = h;
  }
  dragging_ = nearest;
  if (nearest != None) selected_ = nearest;
  update();
}

void StretchHistogram::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ != None) moveHandle(dragging_, valueAt(event->position().x()));
}

void StretchHistogram::mouseReleaseEvent(QMouseEvent*) { dragging_ = None; }

void StretchHistogram::keyPressEvent(QKeyEvent* event) {
  // Shift makes the step ten times larger: 0.02 instead of 0.002. moveHandle() limits any
  // overshoot.
  const double fine = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
  if (event->key() == Qt::Key_Left) return moveHandle(selected_, handleValue(selected_) - kKeyStep * fine);
  if (event->key() == Qt::Key_Right) return moveHandle(selected_, handleValue(selected_) + kKeyStep * fine);
  QWidget::keyPressEvent(event);
}

// Tab walks the three handles before it leaves the histogram.
bool StretchHistogram::focusNextPrevChild(bool next) {
  // Stepping by one relies on the enum order Black, Mid, White. Returning true keeps the focus
  // here; at either end the base class moves it on.
  if (next && selected_ != White) {
    selected_ = static_cast<Handle>(selected_ + 1);
  } else if (!next && selected_ != Black) {
    selected_ = static_cast<Handle>(selected_ - 1);
  } else {
    return QWidget::focusNextPrevChild(next);
  }
  update();
  return true;
}

}  // namespace destreak
