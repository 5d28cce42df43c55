#include "ui/input_hold.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace destreak {
namespace {

bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

bool isKey(QEvent::Type type) { return type == QEvent::KeyPress || type == QEvent::KeyRelease; }

}  // namespace

InputHold::InputHold(QWidget* window) : QObject(window), window_(window) { qApp->installEventFilter(this); }

InputHold::~InputHold() { qApp->removeEventFilter(this); }

void InputHold::begin() { holding_ = true; }

void InputHold::discard() {
  holding_ = false;
  held_.clear();
}

void InputHold::end() {
  holding_ = false;
  while (!holding_ && !held_.empty()) {
    Held next = std::move(held_.front());
    held_.pop_front();
    QWidget* receiver = next.receiver;
    if (isKey(next.event->type())) {
      // Keys follow the window's focus as it is now: it came back with the
      // controls.
      QWidget* focus = window_->focusWidget();
      receiver = focus != nullptr ? focus : window_;
    } else if (receiver == nullptr || !receiver->isEnabled()) {
      continue;
    } else if (next.event->type() == QEvent::MouseButtonPress && (receiver->focusPolicy() & Qt::ClickFocus) != 0) {
      // A delivered click moves the focus as a live one would.
      receiver->setFocus(Qt::MouseFocusReason);
    }
    QApplication::sendEvent(receiver, next.event.get());
  }
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
  if (!holding_ || !watched->isWidgetType() || !isInput(event->type())) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window_) return false;  // a dialog or box of its own
  held_.push_back({widget, std::unique_ptr<QEvent>(event->clone())});
  return true;
}

}  // namespace destreak
