// The one pool of worker threads that the filter and the star measurement
// share. A pass asks for a number of workers; it gets as many as the system
// will start, down to the calling thread alone, and its work is handed out
// so that the result does not depend on how many actually ran.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace destreak {

// The worker count for a requested count: the request itself when above 0,
// else every CPU this process may run on (its affinity mask, as taskset or a
// container sets it, not every CPU of the machine); at least 1.
int resolveThreads(int requested);

// Starts one pool thread running `body`; like std::thread's constructor it
// throws std::system_error when the system refuses.
using ThreadStarter = std::thread (*)(std::function<void()> body);

// Starts a long-lived thread of the program's own (the preview's reader,
// the window's Apply) through the same starter as the pool, so that a test
// refusing threads refuses these too. Throws std::system_error when the
// system refuses; the caller then does the work on its own thread.
std::thread startWorkerThread(std::function<void()> body);

// Replaces the thread starter while it lives, so that a test can make the
// system refuse threads. Not for concurrent use with running passes.
class ScopedThreadStarter {
 public:
  explicit ScopedThreadStarter(ThreadStarter starter);
  ~ScopedThreadStarter();
  ScopedThreadStarter(const ScopedThreadStarter&) = delete;
  ScopedThreadStarter& operator=(const ScopedThreadStarter&) = delete;

 private:
  ThreadStarter previous_;
};

// Runs body(worker) as worker 0 on the calling thread and as workers 1, 2 ...
// on up to `threads` - 1 pool threads, as many as start: a thread that
// cannot be started is done without. Returns once every worker has
// returned, then rethrows the exception of the lowest worker that threw.
// Workers must share their work through what they pull, not through their
// number, and never wait for a worker other than 0.
void runWorkers(int threads, const std::function<void(int worker)>& body);

// Calls item(i, worker) once for each i in [0, n), on up to resolveThreads(
// threads) workers, each taking the next index as it finishes one, so that a
// slow item or a busy core does not hold the others up. After an item
// throws no further index is taken; once every worker has stopped, the
// exception of the lowest item that threw is rethrown.
void parallelFor(std::int32_t n, int threads,
                 const std::function<void(std::int32_t item, int worker)>& item);

// Splits [0, n) into resolveThreads(threads) contiguous bands (at most n)
// and calls band(begin, end) for each as parallelFor calls its items. The
// bands depend on the request only, never on how many threads started.
void parallelBands(std::int32_t n, int threads,
                   const std::function<void(std::int32_t begin, std::int32_t end)>& band);

}  // namespace destreak
