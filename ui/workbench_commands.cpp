// The workbench's commands: one slot each. Errors are said in the panel's
// note in the window's English; nothing here opens an error box.
#include <optional>
#include <system_error>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>

#include "pipeline/pipeline.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/int_text.h"
#include "ui/batch_dialog.h"
#include "ui/loupe_view.h"
#include "ui/picture_filters.h"
#include "ui/pipeline_run.h"
#include "ui/workbench_window.h"

namespace destreak {

// Starts in the folder of the history's source, not of its current file, because after an Apply
// the current file lies in the session's temporary folder. Cancelling the dialog leaves the open
// picture alone.
void WorkbenchWindow::openDialog() {
  QFileDialog dialog(this, QStringLiteral("Open a picture"));
  dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(pictureFileFilters());
  if (history_) dialog.setDirectory(QFileInfo(QString::fromStdString(history_->source())).path());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  openFile(dialog.selectedFiles().front());
}

// Turns the panel into a job that still lacks its input and output folder, which apply adds. apply
// calls it inside a try, so a throw from strToInt ends as a note before any folder is made.
pipeline::Job WorkbenchWindow::settingsJob() const {
  pipeline::Job job;
  job.autoStep = auto_->isChecked();
  // With the automatic step on, the X and Y fields are not read, so text left in them cannot stop
  // an Apply.
  if (!job.autoStep) {
    job.xText = x_->text().toStdString();
    job.yText = y_->text().toStdString();
    job.x = strToInt(job.xText);
    job.y = strToInt(job.yText);
  }
  job.repeat = repeat_->value();
  job.starMask = mask_->isChecked();
  // The flux box may keep its tick while the star mask is off, so the tick counts only together
  // with the mask; settingsLabel tests the same pair.
  job.keepFlux = job.starMask && flux_->isChecked();
  return job;
}

// With X 2, Y 1, the mask and a repeat of 3 this gives "X 2, Y 1, star mask, 3 times"; a repeat of
// 1 goes unsaid.
QString WorkbenchWindow::settingsLabel() const {
  QStringList parts;
  parts << (auto_->isChecked() ? QStringLiteral("auto step") : QStringLiteral("X %1, Y %2").arg(x_->text(), y_->text()));
  if (mask_->isChecked()) parts << QStringLiteral("star mask");
  if (mask_->isChecked() && flux_->isChecked()) parts << QStringLiteral("keep flux");
  if (repeat_->value() > 1) parts << QStringLiteral("%1 times").arg(repeat_->value());
  return parts.join(QStringLiteral(", "));
}

// Hands one job to a PipelineRun and returns; the outcome arrives through its signals. run_ stays
// non-null from here until finished, and the other commands that would change the history or open
// a file test it for that reason.
void WorkbenchWindow::apply() {
  if (run_ != nullptr || history_ == nullptr) return;
  pipeline::Job job;
  try {
    job = settingsJob();
  } catch (...) {
    setNote(windowFailureText(std::current_exception()));
    return;
  }
  job.outputDir = history_->nextFolder();
  if (job.outputDir.empty()) {
    setNote(QStringLiteral("No room in the temporary folder for the step's result; nothing was applied."));
    return;
  }
  const std::string& current = history_->current();
  job.inputs.push_back({QFileInfo(QString::fromStdString(current)).fileName().toStdString(), current});
  // The label is fixed when the job starts; jobDone puts this text in the history, not one built
  // from the panel at that later time.
  runLabel_ = settingsLabel();
  run_ = new PipelineRun({std::move(job)}, this);
  progress_->setValue(0);
  setNote(QStringLiteral("Applying %1\u2026").arg(runLabel_));
  connect(run_, &PipelineRun::progress, this, [this](int, int percent) { progress_->setValue(percent); });
  connect(run_, &PipelineRun::jobCancelled, this,
          [this] { setNote(QStringLiteral("Apply cancelled; the picture is as it was.")); });
  connect(run_, &PipelineRun::jobDone, this, [this](int, const QString& result, const QString& error) {
    if (run_->cancelled()) {
      // The cancel came as the step ended: its result is not kept.
      if (!result.isEmpty()) QDir(QFileInfo(result).path()).removeRecursively();
      setNote(QStringLiteral("Apply cancelled; the picture is as it was."));
      return;
    }
    if (!error.isEmpty()) {
      setNote(error);
      return;
    }
    history_->push({QStringLiteral("%1  \u2192  %2").arg(runLabel_, QFileInfo(result).fileName()), result.toStdString()});
    // Cleared before showState, not after, so that a failure showState reports stays readable.
    setNote(QString());
    showState();
  });
  // This slot runs inside a signal of run_, hence deleteLater and not delete. run_ must be null
  // before updateActions, which reads null as idle, and applyDone is emitted once all of that is
  // settled.
  connect(run_, &PipelineRun::finished, this, [this] {
    run_->deleteLater();
    run_ = nullptr;
    progress_->setValue(0);
    updateActions();
    emit applyDone();
  });
  updateActions();
  // Started last, when every signal is connected and the controls are already disabled.
  run_->start();
}

// This only asks for the stop: run_ stays set, and the controls stay disabled, until finished
// arrives.
void WorkbenchWindow::cancelApply() {
  if (run_ == nullptr) return;
  run_->cancel();
  setNote(QStringLiteral("Cancelling: the step under way stops and is dropped\u2026"));
}

void WorkbenchWindow::undo() {
  // Each command repeats its own guard, so it holds for any caller and not only for the actions
  // that updateActions disables.
  if (run_ != nullptr || history_ == nullptr || !history_->canUndo()) return;
  history_->undo();
  showState();
}

void WorkbenchWindow::redo() {
  if (run_ != nullptr || history_ == nullptr || !history_->canRedo()) return;
  history_->redo();
  showState();
}

// Measures the current file on a thread of its own and writes the step into X and Y. measuring_ is
// read and changed only on the window's thread; the worker touches no widget and posts its answer
// instead.
void WorkbenchWindow::useMeasuredStep() {
  if (run_ != nullptr || history_ == nullptr || measuring_) return;
  // A finished std::thread stays joinable until joined, and assigning to a joinable one ends the
  // program. Since measuring_ is false here, the earlier answer was already posted and the wait is
  // short.
  if (measure_.joinable()) measure_.join();  // the one before, whose answer came
  measuring_ = true;
  setNote(QStringLiteral("Measuring the trail\u2026"));
  updateActions();
  // A copy, because current() returns a reference into the history, which may change or be
  // replaced while the thread reads.
  const std::string path = history_->current();
  try {
    measure_ = std::thread([this, path] {
    // Either estimate is filled or failure holds the text; an exception that left the thread's
    // function would end the program.
    std::optional<stars::TrailEstimate> estimate;
    QString failure;
    try {
      estimate = pipeline::estimateFile(path);
    } catch (...) {
      failure = windowFailureText(std::current_exception());
    }
    // Posted to the window, which joins this thread before it goes.
    QMetaObject::invokeMethod(
        this,
        [this, path, estimate, failure] {
          measuring_ = false;
          updateActions();
          if (history_ == nullptr || history_->current() != path) return;  // another file or state now
          if (!estimate) {
            setNote(failure);
            return;
          }
          x_->setText(QString::number(estimate->step.x));
          y_->setText(QString::number(estimate->step.y));
          setNote(QStringLiteral("Measured on %1 stars: X %2, Y %3.")
                      .arg(estimate->starsUsed)
                      .arg(estimate->step.x)
                      .arg(estimate->step.y));
        },
        Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // The thread could not be started, so no answer will come to clear measuring_; without this
    // the command would stay disabled.
    measuring_ = false;
    setNote(windowFailureText(std::make_exception_ptr(EOutOfMemory(Msg::OutOfMemory))));
    updateActions();
  }
}

// A copy of the step's result, the bytes the pipeline wrote, through the
// atomic save: the target is whole or untouched.
void WorkbenchWindow::writeTo(const std::string& path) {
  const QString target = QString::fromStdString(path);
  if (QFileInfo::exists(target)) {
    QMessageBox ask(QMessageBox::Question, QStringLiteral("Replace the file?"),
                    QStringLiteral("%1 already exists. Replace it?").arg(QFileInfo(target).fileName()),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("ReplaceQuestion"));
    // No is the default, and any answer but Yes keeps the existing file, so a stray Enter replaces
    // nothing.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) {
      setNote(QStringLiteral("Not saved: %1 was left as it is.").arg(QFileInfo(target).fileName()));
      return;
    }
  }
  try {
    QFile from(QString::fromStdString(history_->current()));
    if (!from.open(QIODevice::ReadOnly)) throw EFOpenError(Msg::FOpenError, {history_->current()});
    AtomicFile out(path, history_->source());
    // Copied in pieces of 4 MiB, so memory use does not grow with the file: 10 MiB goes as 4, 4
    // and 2, and the read that returns 0 ends the loop.
    std::vector<char> chunk(std::size_t{4} << 20);
    for (;;) {
      const qint64 got = from.read(chunk.data(), static_cast<qint64>(chunk.size()));
      // Tested before the cast below, where a negative count would turn into a huge size.
      if (got < 0) throw EReadError(Msg::ReadError);
      if (got == 0) break;
      out.write(chunk.data(), static_cast<std::size_t>(got));
    }
    // Reached only after the whole source was read; a throw on the way skips it.
    out.commit();
    setNote(QStringLiteral("Saved %1.").arg(target));
  } catch (...) {
    setNote(windowFailureText(std::current_exception()));
  }
}

void WorkbenchWindow::save() {
  // At position 0 the save path is the source itself, so there is nothing to save and the source
  // must not be the target.
  if (run_ != nullptr || history_ == nullptr || history_->position() == 0) return;
  writeTo(history_->savePath());
}

void WorkbenchWindow::saveAs() {
  if (run_ != nullptr || history_ == nullptr || history_->position() == 0) return;
  QFileDialog dialog(this, QStringLiteral("Save the picture as"));
  dialog.setObjectName(QStringLiteral("SavePictureDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The window asks itself, in its own words, before it replaces a file.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Offers the name and folder that Save would use.
  const QFileInfo suggested(QString::fromStdString(history_->savePath()));
  dialog.setDirectory(suggested.path());
  dialog.selectFile(suggested.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  writeTo(QFileInfo(dialog.selectedFiles().front()).absoluteFilePath().toStdString());
}

// The dialog is made on first use and then kept; dropEvent relies on batch_ being set once this
// returns.
void WorkbenchWindow::openBatch() {
  if (batch_ == nullptr) {
    batch_ = new BatchDialog(*this);
  }
  batch_->show();
  batch_->raise();
  batch_->activateWindow();
}

}  // namespace destreak
