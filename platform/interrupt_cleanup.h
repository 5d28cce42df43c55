// Files to remove if the process is told to stop (SIGINT, SIGTERM, SIGHUP)
// while they exist: a save's named temporary file must not outlive a Ctrl-C.
// The handler removes every registered file, then lets the signal end the
// process with its usual status. A signal the process ignores stays ignored,
// and one that already has a handler keeps it.
#pragma once

namespace destreak {

// One registration: the file `name` in the folder open as `folderFd`, for as
// long as the object lives. The name is copied into storage the handler
// reads; a name too long for it, or more files at once than it holds, goes
// unregistered (the file is still removed on the ordinary paths).
class InterruptCleanup {
 public:
  InterruptCleanup(int folderFd, const char* name) noexcept;
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace destreak
