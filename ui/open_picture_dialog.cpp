#include "ui/open_picture_dialog.h"

namespace destreak {

OpenPictureDialog::OpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setNameFilter(QStringLiteral("Bitmaps (*.bmp)"));
}

}  // namespace destreak
