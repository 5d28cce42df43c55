// The open-picture dialog of the Load command: Qt's own file dialog (the
// desktop's native one cannot carry our pane) with a preview pane at the
// right of the file list.
//
// Confirming (Open, Enter, a double click) sets FileName to the confirmed
// absolute path, then runs OnCanClose while the dialog is still on screen;
// an error escaping it goes to the application's standard error handler,
// so its box shows over the dialog, and the dialog then closes as confirmed.
// Cancelling changes nothing. A typed name with a wildcard lists the files
// that match it instead of confirming.
#pragma once

#include <functional>

#include <QFileDialog>
#include <QString>

class QFileSystemModel;
class QLineEdit;
class QPushButton;

namespace destreak {

class PreviewPane;

class OpenPictureDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit OpenPictureDialog(QWidget* parent = nullptr);
  ~OpenPictureDialog() override;

  // The full path of the last confirmed file; empty before the first. Kept
  // after the dialog closes, whether or not the file could be read.
  QString FileName;

  // Runs on confirm, after FileName is set; the flag starts true and lets
  // the dialog close.
  std::function<void(bool& canClose)> OnCanClose;

  PreviewPane* previewPane() const noexcept { return preview_; }
  // The file-name box.
  QLineEdit* fileNameEdit() const noexcept { return fileNameEdit_; }

  void setVisible(bool visible) override;
  void accept() override;
  void done(int result) override;

 private:
  // Puts FileName in the file-name box and opens in its folder (the
  // current directory while it is empty).
  void startFromFileName();
  void closeCompletion();
  void keepOpenEnabled();

  PreviewPane* preview_ = nullptr;
  QLineEdit* fileNameEdit_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QFileSystemModel* files_ = nullptr;  // what the file views list
  // The path Qt confirmed, taken from fileSelected just before done().
  QString confirmed_;
  bool sized_ = false;
};

}  // namespace destreak
