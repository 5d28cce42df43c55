#include "short_of_memory.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESTREAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DESTREAK_UNDER_ASAN 1
#endif

namespace {
thread_local bool tShortOfMemory = false;
}  // namespace

#if !defined(DESTREAK_UNDER_ASAN)
// The program's new and delete, here in a file of their own, so that no
// caller sees them paired with malloc and free.
void* operator new(std::size_t bytes) {
  if (tShortOfMemory) throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace destreak::testing {

bool canStartShortOfMemory() {
#if defined(DESTREAK_UNDER_ASAN)
  return false;
#else
  return true;
#endif
}

std::thread startShortOfMemory(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    tShortOfMemory = true;
    body();
  });
}

}  // namespace destreak::testing
