// The workbench's Apply and batch on the pipeline (pipeline/pipeline.h), on
// a thread of their own: one job after another, each file's outcome and the
// progress posted back to the GUI thread as signals. Cancel reaches the job
// under way (pipeline::Callbacks::cancelled): its file fails as cancelled,
// its result unwritten, and no later file or job starts.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "pipeline/job.h"

namespace destreak {

class PipelineRun final : public QObject {
  Q_OBJECT

 public:
  explicit PipelineRun(std::vector<pipeline::Job> jobs, QObject* parent = nullptr);
  // Waits for the job under way.
  ~PipelineRun() override;

  void start();
  void cancel() { cancel_ = true; }
  bool cancelled() const { return cancel_; }
  bool running() const { return running_; }

 signals:
  void jobStarted(int job);
  void progress(int job, int percent);
  // `result` is the path written; `error` is empty unless the job failed.
  void jobDone(int job, const QString& result, const QString& error);
  // In place of jobDone for a job whose file the cancel stopped: nothing
  // of it was written.
  void jobCancelled(int job);
  // After the last job, or after the one under way when cancelled.
  void finished();

 private:
  std::vector<pipeline::Job> jobs_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
};

// A failure in the workbench's words: English, as a window says it.
QString windowFailureText(std::exception_ptr error);

}  // namespace destreak
