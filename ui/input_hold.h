// The window takes no input while a command runs, yet nothing the user does
// meanwhile is lost: keyboard and mouse input aimed at the window is held
// and handed on once the command has ended, in the order it came. A click on
// Load then opens the dialog, typed keys reach the control that has the focus
// then, and each Enter on Apply is one more run.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace destreak {

class InputHold final : public QObject {
 public:
  // Watches the input of `window` and its controls; owned by it.
  explicit InputHold(QWidget* window);
  ~InputHold() override;

  // From now on the window's input is held.
  void begin();
  // Stops holding and hands the held input on, oldest first. A key goes to
  // the control that has the focus now, a click to the control it was aimed
  // at. If an event starts a command again (begin() is called meanwhile),
  // the rest stays held for that command's end.
  void end();
  // Drops what is held (the window is going).
  void discard();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Held {
    QPointer<QWidget> receiver;
    std::unique_ptr<QEvent> event;
  };
  QWidget* const window_;
  bool holding_ = false;
  std::deque<Held> held_;
};

}  // namespace destreak
