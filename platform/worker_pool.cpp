/*
 * Spreads numbered work over threads that are started for one call and joined before it returns.
 * parallelBands cuts a range into pieces and gives them to parallelFor, whose workers pull indices
 * from a shared atomic counter inside runWorkers. Threads come from the replaceable gStarter, and
 * exceptions travel back to the caller as stored exception pointers.
 */
#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

namespace destreak {
namespace {

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<ThreadStarter> gStarter{&startThread};

// CPUs in the affinity mask; 0 when it cannot be read.
int affinityCpus() {
  // Masks wider than cpu_set_t (over 1024 CPUs) need a larger set.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 4) {
    // sched_getaffinity fails with EINVAL when the set is smaller than the kernel's mask, so the
    // size grows 1024, 4096, 16384, 65536 before giving up.
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int resolveThreads(int requested) {
  if (requested > 0) return requested;
  const int cpus = affinityCpus();
  if (cpus > 0) return cpus;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::thread startWorkerThread(std::function<void()> body) { return gStarter.load()(std::move(body)); }

ScopedThreadStarter::ScopedThreadStarter(ThreadStarter starter) : previous_(gStarter.exchange(starter)) {}
ScopedThreadStarter::~ScopedThreadStarter() { gStarter.store(previous_); }

void runWorkers(int threads, const std::function<void(int worker)>& body) {
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(std::max(threads, 1)));
  // An exception leaving a thread's function would end the process, so it is parked in the
  // worker's own slot. Separate slots need no lock, and join makes them visible to the caller.
  auto guarded = [&body, &errors](int worker) {
    try {
      body(worker);
    } catch (...) {
      errors[static_cast<std::size_t>(worker)] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    // Reserving first means push_back cannot reallocate and throw while holding a started thread,
    // whose destruction unjoined would call std::terminate.
    pool.reserve(errors.size() - 1);
    const ThreadStarter start = gStarter.load();
    for (int worker = 1; worker < threads; ++worker) {
      pool.push_back(start([&guarded, worker] { guarded(worker); }));
    }
  } catch (...) {
    // Out of threads (std::system_error: a process limit, a full system) or
    // of memory for one: the workers already started and this one share the
    // work, and every started thread is joined below.
  }
  guarded(0);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void parallelFor(std::int32_t n, int threads,
                 const std::function<void(std::int32_t item, int worker)>& item) {
  if (n <= 0) return;
  const int workers = static_cast<int>(std::min<std::int64_t>(resolveThreads(threads), n));
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::int32_t failedItem = n;
  std::exception_ptr failure;
  runWorkers(workers, [&](int worker) {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::int32_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        item(i, worker);
      } catch (...) {
        std::lock_guard lock(mutex);
        // Indices are handed out in rising order and a taken item is run, so any lower item has
        // already been taken. If items 3 and 5 both throw, 3 wins whichever finishes first.
        if (i < failedItem) {
          failedItem = i;
          failure = std::current_exception();
        }
        failed = true;
      }
    }
  });
  if (failure) std::rethrow_exception(failure);
}

void parallelBands(std::int32_t n, int threads,
                   const std::function<void(std::int32_t begin, std::int32_t end)>& band) {
  if (n <= 0) return;
  const auto bands = static_cast<std::int32_t>(std::min<std::int64_t>(resolveThreads(threads), n));
  parallelFor(bands, bands, [&](std::int32_t i, int) {
    // The product is 64-bit to avoid overflow. With n = 10 and 3 bands the cuts are 0, 3, 6, 10,
    // leaving no gap or overlap.
    const auto begin = static_cast<std::int32_t>(std::int64_t{n} * i / bands);
    const auto end = static_cast<std::int32_t>(std::int64_t{n} * (i + 1) / bands);
    band(begin, end);
  });
}

}  // namespace destreak
