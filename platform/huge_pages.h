// Asks for huge pages under a large fresh block.
#pragma once

#include <cstddef>

namespace destreak {

// Filling a fresh block of 100 MB costs a page fault per 4 KB otherwise,
// several times the copy itself; and column access, a whole row apart per
// pixel, stays within the TLB. Only the whole 2 MB pages inside the block
// are advised; a hint, without effect where the system has none.
void adviseHugePages(void* p, std::size_t bytes) noexcept;

}  // namespace destreak
