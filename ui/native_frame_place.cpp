#include "ui/native_frame_place.h"

#include <cmath>
#include <cstdint>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

namespace destreak {

QPoint nearestLogicalPosition(QPoint screenPx, double devicePixelRatio) {
  const auto nearest = [devicePixelRatio](int px) {
    const int below = static_cast<int>(std::floor(px / devicePixelRatio));
    const auto missBy = [&](int logical) { return std::abs(qRound(logical * devicePixelRatio) - px); };
    return missBy(below + 1) < missBy(below) ? below + 1 : below;
  };
  return {nearest(screenPx.x()), nearest(screenPx.y())};
}

void placeFrameAt(QWidget& window, QPoint screenPx) {
  const double ratio = window.screen() != nullptr ? window.screen()->devicePixelRatio() : 1.0;
  const QPoint logical = nearestLogicalPosition(screenPx, ratio);
  window.move(logical);
  if (QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)) == screenPx) return;

  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  // Created now, configured before Qt maps it: the window appears at its
  // place at once. Qt asks for a frame-inclusive (north-west gravity) place,
  // so a window manager puts the frame's corner at these coordinates, as
  // with the position Qt itself would send. Qt reads the place back from the
  // configure notification and keeps it.
  const auto native = static_cast<xcb_window_t>(window.winId());
  const std::uint32_t place[] = {static_cast<std::uint32_t>(screenPx.x()), static_cast<std::uint32_t>(screenPx.y())};
  xcb_configure_window(x11->connection(), native, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  xcb_flush(x11->connection());
}

}  // namespace destreak
