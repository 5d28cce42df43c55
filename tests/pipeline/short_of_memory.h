// Pool threads that start but cannot have memory: on them every allocation
// through new fails, as it does once the threads' own stacks have taken what
// an address-space limit leaves.
#pragma once

#include <functional>
#include <thread>

namespace destreak::testing {

// Whether this build can start them: AddressSanitizer keeps new for itself.
bool canStartShortOfMemory();

// A thread starter for ScopedThreadStarter (platform/worker_pool.h).
std::thread startShortOfMemory(std::function<void()> body);

}  // namespace destreak::testing
