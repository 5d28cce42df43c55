#include "filter/column_blocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace destreak::filter {

int resolveThreads(int requested) {
  if (requested > 0) return requested;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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
  std::exception_ptr failure;
  std::atomic<int> nextBlock{0};
  std::atomic<bool> stop{false};

  auto worker = [&](int index) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const int block = nextBlock.fetch_add(1, std::memory_order_relaxed);
      if (block >= blockCount) return;
      try {
        work(starts[block], blockEnd(blocks, starts[block]), index);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        changed.notify_all();
        return;
      }
      std::lock_guard lock(mutex);
      finished[block] = 1;
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  auto joinAll = [&] {
    for (std::thread& t : pool) {
      if (t.joinable()) t.join();
    }
  };
  try {
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
    for (int block = 0; block < blockCount; ++block) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished[block] != 0 || failure != nullptr; });
        if (!finished[block]) break;  // a block failed; report nothing past it
      }
      done(starts[block], blockEnd(blocks, starts[block]));
    }
  } catch (...) {
    stop = true;
    joinAll();
    throw;
  }
  joinAll();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace destreak::filter
