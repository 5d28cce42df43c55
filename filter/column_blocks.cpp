#include "filter/column_blocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/worker_pool.h"

namespace destreak::filter {
namespace {

std::int32_t blockEnd(const ColumnBlocks& blocks, std::int32_t x0) {
  const std::int32_t next = (x0 / blocks.blockWidth + 1) * blocks.blockWidth;
  return std::min(next, blocks.end);
}

}  // namespace

void runColumnBlocks(const ColumnBlocks& blocks,
                     const std::function<void(std::int32_t, std::int32_t, int)>& work,
                     const std::function<void(std::int32_t, std::int32_t)>& done) {
  if (blocks.begin >= blocks.end) return;
  std::vector<std::int32_t> starts;
  for (std::int32_t x = blocks.begin; x < blocks.end; x = blockEnd(blocks, x)) starts.push_back(x);
  const int blockCount = static_cast<int>(starts.size());
  const int threads = std::clamp(blocks.threads, 1, blockCount);

  if (threads == 1) {
    for (std::int32_t x0 : starts) {
      const std::int32_t x1 = blockEnd(blocks, x0);
      work(x0, x1, 0);
      done(x0, x1);
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> finished(starts.size(), 0);
  std::exception_ptr failure;  // the first from work
  std::atomic<int> nextBlock{0};
  std::atomic<bool> stop{false};

  // Takes the next block and works it; false once there is none to take.
  auto takeBlock = [&](int worker) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const int block = nextBlock.fetch_add(1, std::memory_order_relaxed);
    if (block >= blockCount) return false;
    try {
      work(starts[block], blockEnd(blocks, starts[block]), worker);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      changed.notify_all();
      return false;
    }
    std::lock_guard lock(mutex);
    finished[block] = 1;
    changed.notify_all();
    return true;
  };

  // Reports the finished blocks that follow the last reported one, in order;
  // with `wait`, waits for each until all are reported or a block failed
  // (nothing past a failed block is reported).
  int reported = 0;
  auto report = [&](bool wait) {
    while (reported < blockCount) {
      {
        std::unique_lock lock(mutex);
        if (wait) changed.wait(lock, [&] { return finished[reported] != 0 || failure != nullptr; });
        if (!finished[reported]) return;
      }
      done(starts[reported], blockEnd(blocks, starts[reported]));
      ++reported;
    }
  };

  runWorkers(threads, [&](int worker) {
    if (worker != 0) {
      while (takeBlock(worker)) {
      }
      return;
    }
    // Worker 0 is the calling thread: it works blocks too, and reports
    // between them, so that it still does all of the work when no other
    // thread could be started.
    try {
      while (takeBlock(0)) report(false);
      report(true);
    } catch (...) {
      stop = true;  // done() threw: the others take no further block
      throw;
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace destreak::filter
