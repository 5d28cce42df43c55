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

// Posted before each event is handed on: if that event opens a modal loop,
// the loop dispatches this one, and the rest of the held input is handed on
// from inside it.
const QEvent::Type kHandOnInModalLoop = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

InputHold::InputHold(QWidget* window) : QObject(window), window_(window) { qApp->installEventFilter(this); }

InputHold::~InputHold() { qApp->removeEventFilter(this); }

void InputHold::begin() {
  holding_ = true;
  offered_ = false;
}

void InputHold::discard() {
  holding_ = false;
  offered_ = false;
  held_.clear();
  QCoreApplication::removePostedEvents(this, kHandOnInModalLoop);
}

void InputHold::end() {
  holding_ = false;
  offered_ = false;
  QCoreApplication::removePostedEvents(this, kHandOnInModalLoop);
  handOn(QApplication::activeModalWidget());
}

void InputHold::offerToNextModalLoop() {
  if (!holding_ || held_.empty()) return;
  offered_ = true;
  QCoreApplication::postEvent(this, new QEvent(kHandOnInModalLoop));
}

void InputHold::handOn(const QWidget* modal) {
  while (mayHandOn() && !held_.empty() && QApplication::activeModalWidget() == modal) {
    Held next = std::move(held_.front());
    held_.pop_front();
    QCoreApplication::postEvent(this, new QEvent(kHandOnInModalLoop));
    deliver(std::move(next));
    // Still queued: the event opened no modal loop (or one that took none).
    QCoreApplication::removePostedEvents(this, kHandOnInModalLoop);
  }
}

void InputHold::deliver(Held next) {
  QWidget* receiver = next.receiver;
  if (isKey(next.event->type())) {
    // Keys follow the focus as it is now: in the completion list, dialog or
    // box that is open, else in the window, whose controls came back.
    QWidget* over = QApplication::activePopupWidget();
    if (over == nullptr) over = QApplication::activeModalWidget();
    if (over == nullptr) over = window_;
    QWidget* focus = over->focusWidget();
    receiver = focus != nullptr ? focus : over;
  } else if (receiver == nullptr || !receiver->isEnabled()) {
    return;
  } else if (const QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && receiver->window() != modal) {
    return;  // a click on a window that the open dialog or box keeps from input
  } else if (next.event->type() == QEvent::MouseButtonPress && (receiver->focusPolicy() & Qt::ClickFocus) != 0) {
    // A delivered click moves the focus as a live one would.
    receiver->setFocus(Qt::MouseFocusReason);
  }
  QApplication::sendEvent(receiver, next.event.get());
}

bool InputHold::event(QEvent* event) {
  if (event->type() != kHandOnInModalLoop) return QObject::event(event);
  // Dispatched by a modal loop that opened meanwhile; elsewhere (no loop
  // opened) the input is handed on by end().
  if (const QWidget* modal = QApplication::activeModalWidget()) handOn(modal);
  return true;
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
  if (!holding_ || !watched->isWidgetType() || !isInput(event->type())) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window_) return false;  // a dialog or box of its own
  held_.push_back({widget, std::unique_ptr<QEvent>(event->clone())});
  return true;
}

}  // namespace destreak
