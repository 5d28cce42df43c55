// The window's Apply. The passes run on a worker thread so that the window
// keeps painting itself and its title bar shows every progress caption; its
// controls are disabled meanwhile, so no second Apply can start, and the
// input that arrives is held and handled once the run has ended (see
// input_hold.h). Captions reach the GUI thread as queued calls, in the order
// the passes give them, and the end of the run is queued behind the last one.
// When no thread can be started, the passes run on the GUI thread instead,
// the controls disabled and the captions set directly, as they are drawn at
// once. A close request that arrives meanwhile is held (closeEvent) and
// carried out once the run has ended.

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QThread>

#include "platform/application.h"
#include "platform/worker_pool.h"
#include "commands/apply.h"
#include "commands/progress_caption.h"
#include "ui/input_hold.h"
#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

namespace destreak {
namespace {

struct ApplyRun {
  std::string xText, yText, fileName;
  std::exception_ptr error;
  QPointer<QWidget> focus;
  std::thread thread;

  // The end of the run normally joins the thread. When the window goes
  // first, its queued end is dropped with it, and whoever lets go of the
  // run last waits for the worker, or, being the worker, lets it finish.
  ~ApplyRun() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

}  // namespace

void TForm1::Button1Click() {
  if (state().busy) return;

  auto run = std::make_shared<ApplyRun>();
  // The entry boxes' texts exactly as typed.
  run->xText = Edit1->text().toStdString();
  run->yText = Edit2->text().toStdString();
  run->fileName = OpenPictureDialog1.fileName().toStdString();

  state().busy = true;
  state().input->begin();
  // A disabled control cannot hold the focus; take it away first so that it
  // does not wander through the other controls, and give it back at the end.
  run->focus = focusWidget();  // the window's own, whether or not it is active
  if (run->focus) run->focus->clearFocus();
  state().applying = true;
  updateActions();

  Picture& picture = Ima1->picture();
  const filter::PlanesRef planeRefs = planes();
  auto showCaption = [this, last = std::string(), changing = false](filter::Phase phase, int percent) mutable {
    if (!changing) {
      changing = true;
      emit applyChangingPicture();
    }
    std::string text = progressCaption(phase, percent);
    if (text == last) return;  // the same text twice in a row shows nothing new
    last = text;
    const QString caption = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
      setCaption(caption);  // running on the GUI thread: nothing else would show it
    } else {
      QMetaObject::invokeMethod(this, [this, caption] { setCaption(caption); }, Qt::QueuedConnection);
    }
  };

  auto work = [this, run, &picture, planeRefs, showCaption]() mutable {
    try {
      applyToPicture(picture, run->xText, run->yText, run->fileName, planeRefs, showCaption);
    } catch (...) {
      run->error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [this, run] {
          if (run->thread.joinable()) run->thread.join();

          state().applying = false;
          updateActions();
          if (run->focus) run->focus->setFocus(Qt::OtherFocusReason);
          // The passes changed the picture's pixels (also when the write then
          // failed): show them now rather than at some later repaint. A copy
          // that cannot be made fails the command, unless it failed already.
          try {
            Ima1->pictureChanged();
          } catch (...) {
            if (!run->error) run->error = std::current_exception();
          }
          emit applyFinished();
          if (run->error) {
            // The error box's loop takes what was typed meanwhile: an Enter
            // dismisses the box rather than pressing Apply again after it.
            if (!state().closeDeferred) state().input->offerToNextModalLoop();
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
            state().input->discard();  // the window is going
            close();
          } else {
            state().input->end();
          }
        },
        Qt::QueuedConnection);
  };
  emit applyStarting();
  try {
    run->thread = startWorkerThread(work);
  } catch (const std::system_error&) {
    work();  // the end is still queued, so the window comes back as usual
  }
}

}  // namespace destreak
