// The open-picture dialog: Qt's own file dialog with a preview pane at the
// right of the file list. (First stand-in; the Load work fills it out.)
#pragma once

#include <QFileDialog>
#include <QString>

namespace destreak {

class OpenPictureDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit OpenPictureDialog(QWidget* parent = nullptr);

  // The full path of the last confirmed file; empty before the first.
  QString FileName;
};

}  // namespace destreak
