// The address space the test process holds now, for limits set just above
// (or at) its use with RLIMIT_AS.
#pragma once

#include <fstream>
#include <string>

namespace destreak::testing {

// VmSize in bytes; -1 when /proc cannot tell. Allocates (a stream and a
// line): read it before tightening the limit.
inline long addressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  }
  return -1;
}

}  // namespace destreak::testing
