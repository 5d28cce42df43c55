// Instruction-set extensions beyond the x86-64 baseline that the fast paths
// take when the processor has them. With DESTREAK_SIMD=baseline in the
// environment every path stays on the baseline, as on an older processor:
// the tests run both ways, and a benchmark can compare them.
#pragma once

namespace destreak {

bool cpuHasSsse3() noexcept;
bool cpuHasAvx2() noexcept;

}  // namespace destreak
