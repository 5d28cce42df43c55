#include "ui/open_picture_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>

#include "platform/application.h"
#include "ui/preview_pane.h"

namespace destreak {
namespace {

const QString kFilter = QStringLiteral("Bitmaps (*.bmp)");

}  // namespace

OpenPictureDialog::OpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  // Any name of any extension, existing or not: the load reports what is
  // wrong with it, and FileName keeps it either way. No default suffix.
  setFileMode(QFileDialog::AnyFile);
  setNameFilter(kFilter);
  setSizeGripEnabled(true);

  preview_ = new PreviewPane(this);
  // The splitter holds the side bar and the file list; a third part puts
  // the pane at the list's right and lets the user size it.
  if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"))) {
    splitter->addWidget(preview_);
    const int at = splitter->indexOf(preview_);
    splitter->setCollapsible(at, false);
    // Extra width goes to the list; the pane keeps its own.
    for (int i = 0; i < splitter->count(); ++i) splitter->setStretchFactor(i, i == at - 1 ? 1 : 0);
  } else if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  fileNameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));

  connect(this, &QFileDialog::currentChanged, preview_, &PreviewPane::showFile);
  // Typing a name selects the matching file without making it current, so
  // follow the selection itself too (both views share one selection).
  auto* list = findChild<QListView*>(QStringLiteral("listView"));
  files_ = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
  if (files_ && list->selectionModel()) {
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, list] {
      const QModelIndexList rows = list->selectionModel()->selectedRows();
      if (rows.size() == 1 && !files_->isDir(rows.first()))
        preview_->showFile(files_->filePath(rows.first()));
    });
  }
  connect(this, &QFileDialog::fileSelected, this,
          [this](const QString& path) { confirmed_ = path; });

  // Connected after Qt's own handlers, so that these run last.
  if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
    openButton_ = buttons->button(QDialogButtonBox::Open);
  if (fileNameEdit_) connect(fileNameEdit_, &QLineEdit::textChanged, this, &OpenPictureDialog::keepOpenEnabled);
  if (files_) connect(files_, &QFileSystemModel::directoryLoaded, this, &OpenPictureDialog::keepOpenEnabled);
  connect(this, &QFileDialog::currentChanged, this, &OpenPictureDialog::keepOpenEnabled);
  connect(this, &QFileDialog::directoryEntered, this, &OpenPictureDialog::keepOpenEnabled);
}

OpenPictureDialog::~OpenPictureDialog() = default;

void OpenPictureDialog::setVisible(bool visible) {
  if (visible && !isVisible()) {
    confirmed_.clear();
    startFromFileName();
  }
  if (visible && !sized_) {
    // Room for the list and the pane side by side the first time; later
    // the dialog keeps the size the user gave it.
    sized_ = true;
    resize(sizeHint().expandedTo(QSize(840, 480)));
  }
  QFileDialog::setVisible(visible);
  if (visible) {
    // Typing replaces the pre-filled name, as in any open dialog.
    if (fileNameEdit_) {
      fileNameEdit_->setFocus();
      fileNameEdit_->selectAll();
    }
  } else {
    closeCompletion();
    preview_->clear();
  }
}

void OpenPictureDialog::closeCompletion() {
  // The file-name box's completion list is a window of its own that holds
  // the keyboard; left open, it would stay on screen after the dialog and
  // come between the user and an error box.
  if (fileNameEdit_ && fileNameEdit_->completer() && fileNameEdit_->completer()->popup())
    fileNameEdit_->completer()->popup()->hide();
}

void OpenPictureDialog::startFromFileName() {
  preview_->clear();
  // A pattern typed last time listed other files; each opening lists the
  // bitmaps again.
  setNameFilter(kFilter);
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
  // The name is pre-filled, not picked: leave nothing selected in the list.
  // A selected file would join whatever name is typed while the box does not
  // yet have the keyboard focus, and win over it on confirm.
  if (auto* list = findChild<QListView*>(QStringLiteral("listView")); list && list->selectionModel())
    list->selectionModel()->clearSelection();
  preview_->showFile(FileName);
}

void OpenPictureDialog::accept() {
  // A name with a wildcard is a pattern to list by, as in any open dialog,
  // not a file to open: list what matches and stay open.
  const QString typed = fileNameEdit_ ? fileNameEdit_->text() : QString();
  if (files_ && (typed.contains(u'*') || typed.contains(u'?'))) {
    const QFileInfo pattern(QDir(directory()).filePath(typed));
    if (QDir(pattern.path()) != directory()) setDirectory(pattern.path());
    files_->setNameFilters({pattern.fileName()});
    fileNameEdit_->setText(pattern.fileName());
    fileNameEdit_->selectAll();
    return;
  }
  // A typed path is judged here, not by Qt: Qt 6.4 loses track of a path
  // typed key by key when one of its folders has a one-character name and
  // the folder shown holds the file (Open stays greyed, Enter does nothing,
  // and its own reading of the box cannot be trusted then). A folder is
  // entered, anything else is the file confirmed. A bare name is left to Qt,
  // which reads it right and may have put it in the box for a file picked
  // in the list.
  if (typed.contains(u'/')) {
    QString name = typed;
    if (name == u'~' || name.startsWith(QStringLiteral("~/"))) name = QDir::homePath() + name.mid(1);
    const QString full = QDir(directory().absolutePath()).absoluteFilePath(name);
    if (QFileInfo(full).isDir()) {
      setDirectory(full);
      fileNameEdit_->clear();
      return;
    }
    confirmed_ = full;
    done(QDialog::Accepted);
    return;
  }
  QFileDialog::accept();
}

void OpenPictureDialog::keepOpenEnabled() {
  // Qt greys Open by its own reading of the box, which fails for some typed
  // paths (see accept()); any text can be confirmed.
  if (openButton_ && fileNameEdit_ && !fileNameEdit_->text().isEmpty()) openButton_->setEnabled(true);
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
  closeCompletion();
  // selectedFiles() is already absolute; make sure of it without touching
  // links or length (long paths are taken as the system allows).
  FileName = QFileInfo(path).absoluteFilePath();

  bool canClose = true;
  if (OnCanClose) runHandler([&] { OnCanClose(canClose); });
  if (canClose) QFileDialog::done(result);
}

}  // namespace destreak
