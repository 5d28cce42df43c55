// The one place that enables and disables the commands of both windows.
// While Apply's passes run neither window takes input: the main window's
// controls, and the inspection window's view and panel, whose pictures are
// being rewritten. The "Use" button also waits for a step to hand over.
#include <QLineEdit>
#include <QPushButton>

#include "ui/loupe_view.h"
#include "ui/loupe_window.h"
#include "ui/main_window.h"

namespace destreak {

void TForm1::updateActions() {
  const bool idle = !state().applying;
  // The controls that take input; the picture box takes none.
  for (QWidget* control : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                           static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2)}) {
    control->setEnabled(idle);
  }
  if (LoupeWindow* loupe = loupeWindowOf(*this)) {
    loupe->view()->setEnabled(idle);
    loupe->panel()->setEnabled(idle);
    loupe->useButton()->setEnabled(idle && loupe->hasStepToUse());
  }
}

}  // namespace destreak
