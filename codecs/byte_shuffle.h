// Bytes grouped by significance, as XISF's shuffled blocks and GZIP_2 FITS
// tiles store them: for n items of `itemBytes`, byte k of every item, item
// after item, for k = 0 .. itemBytes - 1; the bytes past the last whole item
// stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace destreak {

void shuffleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t itemBytes);
void unshuffleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t itemBytes);

}  // namespace destreak
