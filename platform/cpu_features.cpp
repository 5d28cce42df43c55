/*
 * Combines the processor's own report with the DESTREAK_SIMD override; each answer is fixed at its
 * first use, so changing the environment afterwards has no effect.
 */
#include "platform/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace destreak {
namespace {

bool baselineForced() noexcept {
  static const bool forced = [] {
    const char* simd = std::getenv("DESTREAK_SIMD");
    return simd != nullptr && std::strcmp(simd, "baseline") == 0;
  }();
  return forced;
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool cpuHasSsse3() noexcept {
  static const bool have = !baselineForced() && __builtin_cpu_supports("ssse3");
  return have;
}
bool cpuHasAvx2() noexcept {
  static const bool have = !baselineForced() && __builtin_cpu_supports("avx2");
  return have;
}
#else
// Other processors or compilers get a plain no, which keeps callers on the baseline.
bool cpuHasSsse3() noexcept { return false; }
bool cpuHasAvx2() noexcept { return false; }
#endif

}  // namespace destreak
