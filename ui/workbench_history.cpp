/*
 * Keeps the chain of result files for one source and an index, position_, that says how many of
 * them count as applied. Undo and redo only move the index, so files are deleted only when a push
 * replaces the undone steps or the temporary folder goes. The caller asks for a folder first, has
 * the result written there, and then pushes it.
 */
#include "ui/workbench_history.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace destreak {

WorkbenchHistory::WorkbenchHistory(std::string source)
    : source_(std::move(source)), folder_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/destreak-XXXXXX"))) {}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the full type
// to delete it.
WorkbenchHistory::~WorkbenchHistory() = default;

// Position 2 gives steps_[1]. The reference may dangle after a push.
const std::string& WorkbenchHistory::current() const {
  return position_ == 0 ? source_ : steps_[static_cast<std::size_t>(position_ - 1)].result;
}

void WorkbenchHistory::moveTo(int position) {
  if (position >= 0 && position <= static_cast<int>(steps_.size())) position_ = position;
}

std::string WorkbenchHistory::nextFolder() {
  if (!folder_->isValid()) return {};
  // The count never goes back, so a new folder cannot be one that push is about to remove.
  const QString path = folder_->filePath(QStringLiteral("step%1").arg(++made_));
  return QDir().mkpath(path) ? path.toStdString() : std::string();
}

// With three steps and position 1, the folders of the second and third are removed, and the new
// step makes position 2.
void WorkbenchHistory::push(HistoryStep step) {
  for (auto undone = steps_.begin() + position_; undone != steps_.end(); ++undone) {
    QDir(QFileInfo(QString::fromStdString(undone->result)).path()).removeRecursively();
  }
  steps_.resize(static_cast<std::size_t>(position_));
  steps_.push_back(std::move(step));
  position_ = static_cast<int>(steps_.size());
}

std::string WorkbenchHistory::savePath() const {
  const QFileInfo source(QString::fromStdString(source_));
  return source.dir().filePath(QFileInfo(QString::fromStdString(current())).fileName()).toStdString();
}

}  // namespace destreak
