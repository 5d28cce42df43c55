// The Load command: the open-picture dialog, and the load on its confirm.
#include <QFile>

#include "ui/main_window.h"
#include "ui/open_picture_dialog.h"
#include "ui/picture_box.h"

namespace destreak {

void TForm1::Button2Click() {
  // The dialog reports its confirm here, while it is still on screen.
  OpenPictureDialog1->OnCanClose = [this](bool& canClose) { OpenPictureDialog1CanClose(canClose); };
  // Modal over the whole application: this window takes no input until the
  // dialog has closed. Confirmed or not makes no difference here.
  OpenPictureDialog1->exec();
  activateWindow();
}

void TForm1::OpenPictureDialog1CanClose(bool& canClose) {
  (void)canClose;  // the dialog always closes once the user has confirmed
  // Throws on failure with the held picture untouched; the dialog's
  // boundary shows the error over it.
  emit pictureLoading();
  Ima1->picture().loadFromFile(QFile::encodeName(OpenPictureDialog1->FileName).toStdString());
  // The picture is replaced from here on, whether or not its display copy
  // can be made: the inspection window must hear of it either way.
  try {
    Ima1->pictureChanged();
  } catch (...) {
    emit pictureLoaded();
    throw;
  }
  emit pictureLoaded();
}

}  // namespace destreak
