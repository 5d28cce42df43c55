// The picture as it was before the last Apply that changed it: what the
// inspection window shows as "before" and measures the stars after against.
// The inspection window's link keeps it from the main window's start on, so
// it is there also when the window is opened after the Apply; a Load drops
// it.
//
// A copy of the held bitmap in the bitmap's own bytes: a 7000 x 5000 24-bit
// picture costs its 105 MB (colour words would take 140). It is taken on the
// Apply's thread as its passes begin (TForm1::applyChangingPicture), not when
// the Apply is asked for: an Apply refused before its passes (a step that is
// not a number, a picture too large, an icon) changes nothing and keeps the
// earlier one, and one that fails half-way, leaving the picture partly
// filtered, has the picture as it was when it began. The earlier copy is let
// go before the new one is made, so at most one is held.
//
// Threads: from applyStarting() until the Apply's thread is done, only the Apply's
// thread uses it (take), and nobody may read the earlier bitmap, which take
// frees; at any other time only the GUI thread uses it.
#pragma once

#include <memory>

#include <QString>

#include "codecs/bitmap.h"
#include "commands/picture.h"

namespace destreak {

class BeforeSnapshot {
 public:
  void applyStarting() { taken_ = false; }
  // Copies the held bitmap; an icon or a metafile (which the passes refuse
  // at their first read) is left alone. Never throws: when the copy cannot
  // be had there is no earlier picture, failure() says why, and the Apply
  // goes on.
  void take(const Picture& picture) noexcept;
  // Whether the Apply since applyStarting() replaced the earlier picture
  // (perhaps by none, see failure()).
  bool takenThisApply() const noexcept { return taken_; }
  void clear();

  // Null when there is none.
  const Bitmap* bitmap() const noexcept { return bitmap_.get(); }
  // Why the last Apply that changed the picture left none; empty otherwise.
  const QString& failure() const noexcept { return failure_; }

 private:
  std::unique_ptr<const Bitmap> bitmap_;
  QString failure_;
  bool taken_ = false;
};

}  // namespace destreak
