// Driving a real window program from a test on the Xvfb display: shell
// command lines (xdotool, import, xwininfo), waiting for windows by pid and
// title, and polling for a state.
#pragma once

#include <chrono>
#include <thread>

#include <QString>
#include <QtGlobal>

namespace destreak::testing {

// Runs a shell command line and returns its output; a failure or a command
// that hangs fails the test.
QString sh(const QString& command, int timeoutMs = 30000);

// The first window of `pid` whose name matches, once it is on screen.
QString waitForWindow(qint64 pid, const QString& name);

// Whether a window of `pid` whose name matches is on screen now.
bool windowShown(qint64 pid, const QString& name);

template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace destreak::testing
