#include "app/paint_threads.h"

#include <algorithm>
#include <memory>

#include <QSemaphore>
#include <QThreadPool>

namespace destreak {
namespace {

// Painting work needs little stack; a small one leaves the address space to
// the window's pixel planes.
constexpr unsigned kStackBytes = 512 * 1024;
// How long a started thread may take to pick up its first task before it is
// taken as not started.
constexpr int kStartWaitMs = 2000;

}  // namespace

int reservePaintThreads(int wanted) {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setStackSize(kStackBytes);
  // Threads started from now on are never retired, so none need be started
  // again later, when the process may have no room left for one.
  pool->setExpiryTimeout(-1);
  // Each task holds its thread until all have started, so that each start
  // makes a new thread instead of reusing the one before. Shared, since a
  // task whose thread did not start is never run and never frees them.
  const auto hold = std::make_shared<QSemaphore>();
  // Never more than the pool would run at once (as many as the CPUs it may
  // use): a task beyond that waits in the queue for a thread the pool will
  // not start, and its start would be waited out as a failure.
  wanted = std::min(wanted, pool->maxThreadCount());
  int started = 0;
  while (started < wanted) {
    const auto ran = std::make_shared<QSemaphore>();
    pool->start([ran, hold] {
      ran->release();
      hold->acquire();
    });
    if (!ran->tryAcquire(1, kStartWaitMs)) break;
    ++started;
  }
  hold->release(started);
  pool->setMaxThreadCount(std::max(started, 1));
  return started;
}

}  // namespace destreak
