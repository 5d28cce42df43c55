// Splits a range of rows into contiguous bands and runs one band per thread.
// Every band writes only its own rows, so the bands need no locking.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace destreak::stars {

inline int threadCount(int requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Calls band(begin, end) over [0, n) in at most `threads` bands. The first
// exception thrown by any band is rethrown once every band has finished.
template <class Band>
void parallelRows(std::int32_t n, int threads, const Band& band) {
  const std::int32_t bands = std::max<std::int32_t>(1, std::min<std::int32_t>(threadCount(threads), n));
  if (bands <= 1) {
    if (n > 0) band(0, n);
    return;
  }
  std::vector<std::thread> workers;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
  workers.reserve(static_cast<std::size_t>(bands));
  for (std::int32_t i = 0; i < bands; ++i) {
    const std::int32_t begin = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * i / bands);
    const std::int32_t end = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * (i + 1) / bands);
    workers.emplace_back([&band, &errors, i, begin, end] {
      try {
        band(begin, end);
      } catch (...) {
        errors[static_cast<std::size_t>(i)] = std::current_exception();
      }
    });
  }
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Calls item(i) for every i in [0, n) on up to `threads` threads, each
// taking the next index as it finishes one, so that a slow item or a busy
// core does not hold the others up. Items must be independent. The first
// exception is rethrown once every thread has stopped.
template <class Item>
void parallelItems(std::int32_t n, int threads, const Item& item) {
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
  parallelRows(std::min<std::int32_t>(n, threadCount(threads)), threads, [&](std::int32_t, std::int32_t) {
    try {
      for (std::int32_t i = next++; i < n && !failed; i = next++) item(i);
    } catch (...) {
      failed = true;
      throw;
    }
  });
}

}  // namespace destreak::stars
