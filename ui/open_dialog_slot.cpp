/*
 * Creates the dialog on demand and reads its name; a dialog destroyed since counts as not built.
 */
#include "ui/open_dialog_slot.h"

#include "ui/open_picture_dialog.h"

namespace destreak {

OpenPictureDialog& OpenDialogSlot::get() {
  if (dialog_.isNull()) dialog_ = new OpenPictureDialog(owner_);
  return *dialog_;
}

QString OpenDialogSlot::fileName() const { return dialog_.isNull() ? QString() : dialog_->FileName; }

}  // namespace destreak
