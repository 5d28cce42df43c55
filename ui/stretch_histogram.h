// The histogram under the view: the picture's values on [0, 1] of its range
// (log counts), with the black point, the midtone and the white point as
// handles to drag. The arrow keys move the handle that has the focus mark
// (Tab to the next), so the stretch can be set without the mouse.
#pragma once

#include <cstdint>
#include <vector>

#include <QWidget>

#include "ui/screen_stretch.h"

namespace destreak {

class StretchHistogram final : public QWidget {
  Q_OBJECT

 public:
  explicit StretchHistogram(QWidget* parent = nullptr);

  void setBins(std::vector<std::uint32_t> bins);
  // The handles show `stretch` (its first channel when they differ).
  void setStretch(const ChannelStretch& stretch);
  const ChannelStretch& stretch() const { return stretch_; }
  QSize sizeHint() const override { return {300, 70}; }

 signals:
  // The user moved a handle: the new points, for every channel.
  void stretchEdited(const ChannelStretch& stretch);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  enum Handle { Black, Mid, White, None };
  double xOf(double value) const;
  double valueAt(double x) const;
  double handleValue(Handle h) const;
  void moveHandle(Handle h, double value);

  std::vector<std::uint32_t> bins_;
  ChannelStretch stretch_;
  Handle dragging_ = None;
  Handle selected_ = Black;
};

}  // namespace destreak
