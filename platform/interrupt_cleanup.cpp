#include "platform/interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace destreak {
namespace {

// The handler may only touch lock-free atomics and plain memory, so the
// names live in a fixed table: a slot is free, being filled, or armed.
enum : int { kFree = 0, kFilling = 1, kArmed = 2 };
constexpr int kSlots = 32;
constexpr std::size_t kNameBytes = 256;  // NAME_MAX and its terminator

struct Slot {
  std::atomic<int> state{kFree};
  int folderFd = -1;
  char name[kNameBytes] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot gSlots[kSlots];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onStopSignal(int signal) {
  for (Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) (void)::unlinkat(slot.folderFd, slot.name, 0);
  }
  // SA_RESETHAND put the default action back and SA_NODEFER lets it act at
  // once: the process ends as that signal would have ended it.
  (void)::raise(signal);
}

void installHandlers() {
  for (const int signal : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    // nohup's ignored SIGHUP, or a handler of the program's own, stays.
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    (void)::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

InterruptCleanup::InterruptCleanup(int folderFd, const char* name) noexcept {
  static std::once_flag installed;
  std::call_once(installed, installHandlers);
  const std::size_t length = std::strlen(name);
  if (length >= kNameBytes) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    gSlots[i].folderFd = folderFd;
    std::memcpy(gSlots[i].name, name, length + 1);
    gSlots[i].state.store(kArmed, std::memory_order_release);
    slot_ = i;
    return;
  }
}

InterruptCleanup::~InterruptCleanup() {
  if (slot_ >= 0) gSlots[slot_].state.store(kFree, std::memory_order_release);
}

}  // namespace destreak
