#include "ui/open_picture_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QSplitter>

#include "platform/application.h"
#include "ui/preview_pane.h"

namespace destreak {

OpenPictureDialog::OpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  // Any name of any extension, existing or not: the load reports what is
  // wrong with it, and FileName keeps it either way. No default suffix.
  setFileMode(QFileDialog::AnyFile);
  setNameFilter(QStringLiteral("Bitmaps (*.bmp)"));
  setSizeGripEnabled(true);

  preview_ = new PreviewPane(this);
  // The splitter holds the side bar and the file list; a third part puts
  // the pane at the list's right and lets the user size it.
  if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"))) {
    splitter->addWidget(preview_);
    splitter->setCollapsible(splitter->indexOf(preview_), false);
  } else if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  fileNameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));

  connect(this, &QFileDialog::currentChanged, preview_, &PreviewPane::showFile);
  connect(this, &QFileDialog::fileSelected, this,
          [this](const QString& path) { confirmed_ = path; });
}

OpenPictureDialog::~OpenPictureDialog() = default;

void OpenPictureDialog::setVisible(bool visible) {
  if (visible && !isVisible()) {
    confirmed_.clear();
    startFromFileName();
  }
  QFileDialog::setVisible(visible);
  if (visible) {
    // Typing replaces the pre-filled name, as in any open dialog.
    if (fileNameEdit_) {
      fileNameEdit_->setFocus();
      fileNameEdit_->selectAll();
    }
  } else {
    preview_->clear();
  }
}

void OpenPictureDialog::startFromFileName() {
  preview_->clear();
  if (FileName.isEmpty()) {
    setDirectory(QDir::currentPath());
    selectFile(QString());
    if (fileNameEdit_) fileNameEdit_->clear();
    return;
  }
  const QFileInfo info(FileName);
  setDirectory(info.absolutePath());
  selectFile(FileName);
  // selectFile() leaves only the name in the box; the box is to hold the
  // whole FileName, which also confirms to the same file from any folder.
  if (fileNameEdit_) fileNameEdit_->setText(FileName);
  preview_->showFile(FileName);
}

void OpenPictureDialog::done(int result) {
  if (result != QDialog::Accepted) {
    QFileDialog::done(result);
    return;
  }
  QString path = confirmed_;
  if (path.isEmpty()) {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) path = files.first();
  }
  confirmed_.clear();
  // selectedFiles() is already absolute; make sure of it without touching
  // links or length (long paths are taken as the system allows).
  FileName = QFileInfo(path).absoluteFilePath();

  bool canClose = true;
  if (OnCanClose) runHandler([&] { OnCanClose(canClose); });
  if (canClose) QFileDialog::done(result);
}

}  // namespace destreak
