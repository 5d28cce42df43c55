/*
 * Runs the jobs one after another on a worker thread and reports each step as a signal. The worker
 * never emits directly: start() wraps each emit in a queued call on this object, so the signals
 * arrive on the object's own thread in the order posted. cancel_ is atomic because that thread
 * sets it while the worker polls it between jobs and through the callbacks.
 */
#include "ui/pipeline_run.h"

#include "pipeline/pipeline.h"
#include "platform/errors.h"

namespace destreak {

PipelineRun::PipelineRun(std::vector<pipeline::Job> jobs, QObject* parent) : QObject(parent), jobs_(std::move(jobs)) {}

PipelineRun::~PipelineRun() {
  // The flag comes before the join so that no further job starts. The join must finish before the
  // members go, since the worker still reads jobs_ and cancel_.
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

QString windowFailureText(std::exception_ptr error) {
  return QString::fromStdString(errorBoxText(errorMessage(error, Lang::Window)));
}

void PipelineRun::start() {
  // Cleared by the last queued call, not by the worker, so a plain bool is enough. Call start()
  // once per object: assigning to a thread that is still joinable ends the program.
  running_ = true;
  thread_ = std::thread([this] {
    auto post = [this](auto call) { QMetaObject::invokeMethod(this, call, Qt::QueuedConnection); };
    for (int i = 0; i < static_cast<int>(jobs_.size()) && !cancel_; ++i) {
      post([this, i] { emit jobStarted(i); });
      QString result, error;
      bool stopped = false;
      try {
        pipeline::Pipeline driver(jobs_[static_cast<std::size_t>(i)]);
        pipeline::Callbacks callbacks;
        // The passes report per row or band; a percent that has not moved
        // is not posted again.
        auto last = std::make_shared<std::atomic<int>>(-1);
        callbacks.progress = [post, i, this, last](filter::Phase, int percent) {
          // exchange() hands back the previous percent, so 41, 41, 42 posts twice. The start value
          // of -1 lets a first 0 through.
          if (last->exchange(percent) == percent) return;
          post([this, i, percent] { emit progress(i, percent); });
        };
        callbacks.cancelled = [this] { return cancel_.load(); };
        callbacks.done = [&](const pipeline::FileOutcome& outcome) {
          if (outcome.error) {
            // An exception_ptr shows its type only when rethrown. The text is made below for
            // either case.
            try {
              std::rethrow_exception(outcome.error);
            } catch (const ECancelled&) {
              stopped = true;
            } catch (...) {
            }
            error = windowFailureText(outcome.error);
          } else {
            result = QString::fromStdString(outcome.result);
          }
        };
        driver.run(callbacks);
      } catch (...) {
        // An exception that left the thread function would end the program.
        error = windowFailureText(std::current_exception());
      }
      // A cancelled job has an error text too; testing stopped first drops it.
      if (stopped) {
        post([this, i] { emit jobCancelled(i); });
      } else {
        post([this, i, result, error] { emit jobDone(i, result, error); });
      }
    }
    post([this] {
      running_ = false;
      emit finished();
    });
  });
}

}  // namespace destreak
