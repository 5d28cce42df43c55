// Makes the worker pool's thread starts fail once `allowed` pool threads have
// been started, as they do for a process at its thread limit (RLIMIT_NPROC,
// a container's pids limit): std::thread throws std::system_error. A budget
// of starts rather than of running threads, so that a test sees the same
// refusals however fast the started threads finish.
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
    left_ = allowed;
    refused_ = 0;
  }
  // Starts refused so far.
  static int refused() { return refused_; }

 private:
  static std::thread start(std::function<void()> body) {
    if (left_.fetch_sub(1) <= 0) {
      ++refused_;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  }
  static inline std::atomic<int> left_{0}, refused_{0};
  ScopedThreadStarter starter_;
};

}  // namespace destreak::testing
