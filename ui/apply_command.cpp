// The window's Apply. The passes run on a worker thread so that the window
// keeps painting itself and its title bar shows every progress caption; its
// controls are disabled meanwhile, so it takes no input and no second Apply
// can start. Captions reach the GUI thread as queued calls, in the order the
// passes give them, and the end of the run is queued behind the last one.
// A close request that arrives meanwhile is held (closeEvent) and carried
// out once the run has ended.

#include <exception>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "platform/application.h"
#include "commands/apply.h"
#include "commands/progress_caption.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

namespace destreak {
namespace {

// The controls that take input; the picture box takes none.
void setCommandsEnabled(TForm1& window, bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(window.Button1), static_cast<QWidget*>(window.Button2),
                           static_cast<QWidget*>(window.Edit1), static_cast<QWidget*>(window.Edit2)}) {
    control->setEnabled(enabled);
  }
}

struct ApplyRun {
  std::string xText, yText, fileName;
  std::exception_ptr error;
  QPointer<QWidget> focus;
  QThread* thread = nullptr;
};

}  // namespace

void TForm1::Button1Click() {
  if (state().busy) return;

  auto run = std::make_shared<ApplyRun>();
  // The entry boxes' texts exactly as typed.
  run->xText = Edit1->text().toStdString();
  run->yText = Edit2->text().toStdString();
  run->fileName = OpenPictureDialog1->FileName.toStdString();

  state().busy = true;
  // A disabled control cannot hold the focus; take it away first so that it
  // does not wander through the other controls, and give it back at the end.
  run->focus = QApplication::focusWidget();
  if (run->focus) run->focus->clearFocus();
  setCommandsEnabled(*this, false);

  Picture& picture = Ima1->picture();
  const filter::PlanesRef planeRefs = planes();
  auto showCaption = [this, last = std::string()](filter::Phase phase, int percent) mutable {
    std::string text = progressCaption(phase, percent);
    if (text == last) return;  // the same text twice in a row shows nothing new
    last = text;
    QMetaObject::invokeMethod(
        this, [this, caption = QString::fromStdString(text)] { setCaption(caption); },
        Qt::QueuedConnection);
  };

  run->thread = QThread::create([this, run, &picture, planeRefs, showCaption]() mutable {
    try {
      applyToPicture(picture, run->xText, run->yText, run->fileName, planeRefs, showCaption);
    } catch (...) {
      run->error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [this, run] {
          run->thread->wait();
          delete run->thread;
          run->thread = nullptr;

          setCommandsEnabled(*this, true);
          if (run->focus) run->focus->setFocus(Qt::OtherFocusReason);
          // The passes changed the picture's pixels (also when the write then
          // failed): show them now rather than at some later repaint.
          Ima1->pictureChanged();
          emit applyFinished();
          if (run->error) {
            try {
              std::rethrow_exception(run->error);
            } catch (...) {
              handleCurrentException();
            }
          } else {
            setCaption(titleText());
          }
          state().busy = false;
          if (state().closeDeferred) {
            state().closeDeferred = false;
            close();
          }
        },
        Qt::QueuedConnection);
  });
  emit applyStarting();
  run->thread->start();
}

}  // namespace destreak
