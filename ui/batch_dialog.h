// The workbench's batch: many files, the panel's settings (or the step
// measured on each file), each result written as destreak-cli writes it
// (its name, beside its source or in the chosen folder), a line per file
// for its progress, result or error. Cancel stops before the next file:
// the one under way ends whole, so only whole results are ever left.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace destreak {

class PipelineRun;
class WorkbenchWindow;

class BatchDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit BatchDialog(WorkbenchWindow& window);
  ~BatchDialog() override;

  void addFiles(const QStringList& files);
  void setOutputFolder(const QString& folder);  // empty: beside each source
  QTreeWidget* list() const { return list_; }
  bool running() const { return run_ != nullptr; }

 public slots:
  void pickFiles();
  void pickFolder();
  void run();
  void cancel();

 signals:
  void batchFinished();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;

 private:
  void updateActions();

  WorkbenchWindow& window_;
  QTreeWidget* list_ = nullptr;
  QLabel* folder_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* chooseFolder_ = nullptr;
  QPushButton* runButton_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QString outputFolder_;
  QStringList files_;
  PipelineRun* run_ = nullptr;
  int failed_ = 0, written_ = 0;
};

}  // namespace destreak
