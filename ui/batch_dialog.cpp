/*
 * Lists picture files and runs one processing job on each, showing every file's state in its row.
 * run_ doubles as the running flag: run() sets it, the finished handler clears it, and the methods
 * that add files, start, cancel or close test it. Entry i of files_, row i of list_ and job i of a
 * run stand for the same file, so files and rows are added and cleared together, and not while a
 * run is on. run() takes the settings from the workbench window, and the signals of PipelineRun
 * then carry progress back into the rows. updateActions() has to follow each change of run_ or
 * files_.
 */
#include "ui/batch_dialog.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/picture_filters.h"
#include "ui/pipeline_run.h"
#include "ui/workbench_window.h"

namespace destreak {
namespace {

// Column numbers in the order of the header labels and of the texts each new row is built with;
// the three must change together.
enum Column { kFile, kState };

}  // namespace

BatchDialog::BatchDialog(WorkbenchWindow& window) : QDialog(&window), window_(window) {
  setObjectName(QStringLiteral("BatchDialog"));
  setWindowTitle(QStringLiteral("Batch - Destreak - inspect"));
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(QStringLiteral("Each file gets the workbench's Apply settings; drop files here or add them."), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("BatchList"));
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Result")});
  list_->setRootIsDecorated(false);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(kFile, 220);
  layout->addWidget(list_, 1);
  auto* folderRow = new QHBoxLayout;
  folder_ = new QLabel(this);
  folder_->setObjectName(QStringLiteral("BatchFolder"));
  chooseFolder_ = new QPushButton(QStringLiteral("&Folder\u2026"), this);
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(chooseFolder_);
  layout->addLayout(folderRow);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("BatchSummary"));
  layout->addWidget(summary_);
  auto* buttons = new QHBoxLayout;
  add_ = new QPushButton(QStringLiteral("A&dd files\u2026"), this);
  clear_ = new QPushButton(QStringLiteral("C&lear"), this);
  runButton_ = new QPushButton(QStringLiteral("&Run"), this);
  runButton_->setObjectName(QStringLiteral("BatchRun"));
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel_->setObjectName(QStringLiteral("BatchCancel"));
  auto* close = new QPushButton(QStringLiteral("Cl&ose"), this);
  // In a QDialog push buttons are auto-default, so Enter could press one of them, Run included;
  // this turns that off.
  for (QPushButton* b : {add_, clear_, runButton_, cancel_, close}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(add_, &QPushButton::clicked, this, &BatchDialog::pickFiles);
  // Has no running check of its own: updateActions() disables the button during a run, whose
  // handlers look rows up by number.
  connect(clear_, &QPushButton::clicked, this, [this] {
    files_.clear();
    list_->clear();
    summary_->clear();
    updateActions();
  });
  connect(chooseFolder_, &QPushButton::clicked, this, &BatchDialog::pickFolder);
  connect(runButton_, &QPushButton::clicked, this, &BatchDialog::run);
  connect(cancel_, &QPushButton::clicked, this, &BatchDialog::cancel);
  connect(close, &QPushButton::clicked, this, &BatchDialog::reject);
  setOutputFolder(QString());
  resize(640, 420);
  updateActions();
}

// Goes before this class's members do, because the handlers connected in run() use them. When idle
// run_ is null, which delete accepts.
BatchDialog::~BatchDialog() { delete run_; }

void BatchDialog::addFiles(const QStringList& files) {
  if (run_ != nullptr) return;
  for (const QString& file : files) {
    const QString full = QFileInfo(file).absoluteFilePath();
    // Compared as absolute paths, so a relative and an absolute spelling of one path give one row.
    // Files of the same name in different folders both stay, and the tool tip tells them apart.
    if (files_.contains(full)) continue;
    files_ << full;
    auto* item = new QTreeWidgetItem(list_, {QFileInfo(full).fileName(), QStringLiteral("Waiting")});
    item->setToolTip(kFile, full);
  }
  updateActions();
}

// Takes effect at the next run(): jobs already made carry their own copy of the folder.
void BatchDialog::setOutputFolder(const QString& folder) {
  outputFolder_ = folder;
  folder_->setText(folder.isEmpty() ? QStringLiteral("Results beside each source") : QStringLiteral("Results in %1").arg(folder));
}

void BatchDialog::pickFiles() {
  QFileDialog dialog(this, QStringLiteral("Add pictures to the batch"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(pictureFileFilters());
  if (dialog.exec() == QDialog::Accepted) addFiles(dialog.selectedFiles());
}

void BatchDialog::pickFolder() {
  QFileDialog dialog(this, QStringLiteral("Folder for the results"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    setOutputFolder(QFileInfo(dialog.selectedFiles().front()).absoluteFilePath());
  }
}

void BatchDialog::run() {
  if (run_ != nullptr || files_.isEmpty()) return;
  pipeline::Job settings;
  try {
    // Read once, before anything is changed: all files get the same settings, and if this throws,
    // the rows and counts of the last run stay as they were.
    settings = window_.settingsJob();
  } catch (...) {
    summary_->setText(windowFailureText(std::current_exception()));
    return;
  }
  settings.outputDir = outputFolder_.toStdString();
  // One job per file, so that Cancel can stop between them.
  std::vector<pipeline::Job> jobs;
  for (const QString& file : files_) {
    pipeline::Job job = settings;
    job.inputs.push_back({QFileInfo(file).fileName().toStdString(), file.toStdString()});
    jobs.push_back(std::move(job));
  }
  // Every listed file is processed again, also those an earlier run has written.
  for (int i = 0; i < list_->topLevelItemCount(); ++i) list_->topLevelItem(i)->setText(kState, QStringLiteral("Waiting"));
  failed_ = written_ = 0;
  summary_->setText(QStringLiteral("Working with %1\u2026").arg(window_.settingsLabel()));
  run_ = new PipelineRun(std::move(jobs), this);
  connect(run_, &PipelineRun::jobStarted, this,
          [this](int i) { list_->topLevelItem(i)->setText(kState, QStringLiteral("Working\u2026")); });
  connect(run_, &PipelineRun::progress, this,
          [this](int i, int percent) { list_->topLevelItem(i)->setText(kState, QStringLiteral("Working, %1 %").arg(percent)); });
  connect(run_, &PipelineRun::jobDone, this, [this](int i, const QString& result, const QString& error) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (!error.isEmpty()) {
      ++failed_;
      item->setText(kState, QStringLiteral("Error: %1").arg(error));
      item->setForeground(kState, QColor(190, 30, 30));
    } else {
      ++written_;
      item->setText(kState, QStringLiteral("Written: %1").arg(result));
      item->setToolTip(kState, result);
    }
  });
  connect(run_, &PipelineRun::jobCancelled, this, [this](int i) {
    list_->topLevelItem(i)->setText(kState, QStringLiteral("Cancelled, not written"));
  });
  // With files a, b and c, and b reported cancelled, a reads "Written", b "Cancelled, not written"
  // and c, still "Waiting", becomes "Not started". The summary is then "1 written, 0 failed, the
  // rest cancelled.", as b counts as neither.
  connect(run_, &PipelineRun::finished, this, [this] {
    const bool cancelled = run_->cancelled();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list_->topLevelItem(i);
      if (item->text(kState).startsWith(QStringLiteral("Waiting"))) item->setText(kState, QStringLiteral("Not started"));
    }
    summary_->setText(QStringLiteral("%1 written, %2 failed%3.")
                          .arg(written_)
                          .arg(failed_)
                          .arg(cancelled ? QStringLiteral(", the rest cancelled") : QString()));
    // The run is the sender of the signal being handled, so its deletion waits for the event loop.
    // run_ is cleared before batchFinished goes out, so listeners find running() false and may
    // start another batch.
    run_->deleteLater();
    run_ = nullptr;
    updateActions();
    emit batchFinished();
  });
  // Comes after the connections and before start(), so no signal is missed and the buttons are
  // already locked when the first one arrives.
  updateActions();
  run_->start();
}

void BatchDialog::cancel() {
  if (run_ == nullptr) return;
  // Only asks: run_ stays set, and the dialog busy, until the finished handler has run and
  // replaced this summary.
  run_->cancel();
  summary_->setText(QStringLiteral("Cancelling: the file under way is left unwritten, no other is started\u2026"));
}

void BatchDialog::updateActions() {
  const bool idle = run_ == nullptr;
  add_->setEnabled(idle);
  clear_->setEnabled(idle && !files_.isEmpty());
  chooseFolder_->setEnabled(idle);
  runButton_->setEnabled(idle && !files_.isEmpty());
  cancel_->setEnabled(!idle);
}

void BatchDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (run_ == nullptr && !droppedFiles(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void BatchDialog::dropEvent(QDropEvent* event) {
  const QStringList files = droppedFiles(*event->mimeData());
  addFiles(files);
  event->acceptProposedAction();
}

// Escape or Close while a batch runs cancels it first; the dialog stays
// until the file under way is done.
void BatchDialog::reject() {
  // QDialog sends a close from the title bar through here too. The end of the batch does not close
  // the dialog; that takes a second request.
  if (run_ != nullptr) {
    cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace destreak
