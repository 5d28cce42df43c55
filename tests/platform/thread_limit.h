// Makes the worker pool's thread starts fail once `allowed` pool threads have
// been started in its scope, as they do for a process at its thread limit
// (RLIMIT_NPROC, a container's pids limit): std::thread throws
// std::system_error. Starts are counted, not running threads, so that a
// worker that ends quickly does not make room and the outcome does not
// depend on timing.
#pragma once

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/worker_pool.h"

namespace destreak::testing {

class ThreadLimit {
 public:
  explicit ThreadLimit(int allowed) : starter_(&start) {
    allowed_ = allowed;
    started_ = 0;
    refused_ = 0;
  }
  // Starts refused so far.
  static int refused() { return refused_; }

 private:
  static std::thread start(std::function<void()> body) {
    if (started_.fetch_add(1) >= allowed_) {
      ++refused_;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  }
  static inline std::atomic<int> allowed_{0}, started_{0}, refused_{0};
  ScopedThreadStarter starter_;
};

}  // namespace destreak::testing
