#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/platform/thread_limit.h"

namespace destreak {
namespace {

using testing::ThreadLimit;

// Every item runs exactly once, whatever the thread count, including more
// threads than items and none at all, and however few threads start.
TEST(ParallelItems, RunsEachItemOnce) {
  for (int allowed : {64, 2, 0}) {
    ThreadLimit limit(allowed);
    for (const auto& [n, threads] : {std::pair{0, 4}, std::pair{1, 4}, std::pair{3, 8}, std::pair{1000, 7}, std::pair{50, 1}}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
      parallelFor(n, threads, [&](std::int32_t i, int) { ++runs[static_cast<std::size_t>(i)]; });
      for (int i = 0; i < n; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << n << " items, item " << i << ", " << allowed << " threads allowed";
    }
  }
}

// A failing item stops the others from starting new ones and its error
// reaches the caller.
TEST(ParallelItems, RethrowsTheFirstFailure) {
  std::atomic<int> started{0};
  EXPECT_THROW(parallelFor(100000, 4,
                           [&](std::int32_t i, int) {
                             ++started;
                             if (i == 10) throw std::runtime_error("item 10");
                             // Items that take a while, so that the others
                             // cannot finish all of them while the failing
                             // thread waits for a core on a loaded machine.
                             std::this_thread::sleep_for(std::chrono::microseconds(50));
                           }),
               std::runtime_error);
  EXPECT_LT(started.load(), 100000);
}

// A thread that cannot be started is done without: the calling thread and
// those that did start share the work, and nothing is left running. Before,
// the std::thread objects of a half-started pool were destroyed unjoined,
// which ends the program ("terminate called without an active exception").
TEST(RunWorkers, GoesOnWithTheThreadsThatStart) {
  for (int allowed : {0, 1, 3}) {
    ThreadLimit limit(allowed);
    std::mutex mutex;
    std::set<int> workers;
    std::set<std::thread::id> threads;
    runWorkers(8, [&](int worker) {
      std::lock_guard lock(mutex);
      workers.insert(worker);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(workers.size(), static_cast<std::size_t>(allowed + 1)) << allowed;
    EXPECT_EQ(*workers.rbegin(), allowed);  // numbered 0 .. started, no gap
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
    EXPECT_EQ(ThreadLimit::refused(), 1) << "no second try once the system refused";
  }
}

TEST(RunWorkers, RethrowsTheLowestWorkersError) {
  try {
    runWorkers(4, [](int worker) {
      if (worker >= 2) throw std::runtime_error("worker " + std::to_string(worker));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker 2");
  }
}

// "0 = all cores" means the cores this process may run on, as taskset sets.
TEST(ResolveThreads, ZeroCountsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(resolveThreads(0), CPU_COUNT(&saved));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(resolveThreads(0), 1);
  EXPECT_EQ(resolveThreads(5), 5);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace destreak
