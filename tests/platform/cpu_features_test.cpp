#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace destreak {
namespace {

// DESTREAK_SIMD=baseline turns every extension off, so that the ".baseline"
// runs of the codec and filter tests do take the baseline paths; otherwise
// the processor decides.
TEST(CpuFeatures, BaselineSwitch) {
  const char* simd = std::getenv("DESTREAK_SIMD");
  if (simd != nullptr && std::string(simd) == "baseline") {
    EXPECT_FALSE(cpuHasSsse3());
    EXPECT_FALSE(cpuHasAvx2());
  } else {
#if defined(__x86_64__)
    EXPECT_EQ(cpuHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(cpuHasAvx2(), __builtin_cpu_supports("avx2") != 0);
#endif
  }
}

}  // namespace
}  // namespace destreak
