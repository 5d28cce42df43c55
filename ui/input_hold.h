// The window takes no input while a command runs, yet nothing the user does
// meanwhile is lost: keyboard and mouse input aimed at the window is held
// and handed on once the command has ended, in the order it came. A click on
// Load then opens the dialog, typed keys reach the control that has the focus
// then, and each Enter on Apply is one more run.
//
// A modal loop that a handed-on event opens (the open-picture dialog, an
// error box) takes the input that follows that event, as a loop reading the
// same queue would: the typed name and Enter go to the dialog, an Enter to
// the box. What the loop has not taken when it closes goes on to the window.
#pragma once

#include <deque>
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
  // the control that has the focus now (in the modal dialog or box, if one
  // is open), a click to the control it was aimed at, unless a modal loop
  // keeps that control's window from input. If an event starts a command
  // again (begin() is called meanwhile), the rest stays held for that
  // command's end.
  void end();
  // Still holding, lets the modal loop about to open (the error box that
  // ends a command) take the held input; what it leaves stays held for end().
  void offerToNextModalLoop();
  // Drops what is held (the window is going).
  void discard();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Held {
    QPointer<QWidget> receiver;
    std::unique_ptr<QEvent> event;
  };
  // Hands on held events while `modal` stays the active modal widget (null:
  // none open) and nothing holds them again.
  void handOn(const QWidget* modal);
  void deliver(Held next);
  bool mayHandOn() const noexcept { return !holding_ || offered_; }

  QWidget* const window_;
  bool holding_ = false;
  bool offered_ = false;  // offerToNextModalLoop() since the last begin()
  std::deque<Held> held_;
};

}  // namespace destreak
