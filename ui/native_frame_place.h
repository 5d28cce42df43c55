// Puts a top-level window's frame at a place given in screen (device)
// pixels. Qt places windows in its own units, which it multiplies by the
// screen's scale; at a scale such as 1.5 some screen pixels have no position
// in those units, so the place is set on the native window instead.
#pragma once

#include <QPoint>

class QWidget;

namespace destreak {

// The logical position whose scaled value is nearest to `screenPx` at
// `devicePixelRatio` (exact wherever one exists).
QPoint nearestLogicalPosition(QPoint screenPx, double devicePixelRatio);

// Moves `window` so that its frame's top-left corner is at `screenPx`:
// through Qt when a logical position lands there exactly, otherwise by
// creating the native window and configuring it in device pixels before it
// is mapped. Off X11 the nearest logical position is the best there is.
void placeFrameAt(QWidget& window, QPoint screenPx);

}  // namespace destreak
