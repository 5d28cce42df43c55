#include "codecs/byte_shuffle.h"

#include <cstring>

namespace destreak {

namespace {

// One pass over the items, each byte to its own plane: reads run in order
// and each plane is written in order, which the caches take far better
// than one pass over the input per byte position. The common sizes are
// unrolled.
template <std::size_t kItem>
void shuffleItems(const std::uint8_t* in, std::uint8_t* out, std::size_t items, std::size_t item) {
  const std::size_t n = kItem ? kItem : item;
  for (std::size_t i = 0; i < items; ++i) {
    for (std::size_t k = 0; k < n; ++k) out[k * items + i] = in[i * n + k];
  }
}
template <std::size_t kItem>
void unshuffleItems(const std::uint8_t* in, std::uint8_t* out, std::size_t items, std::size_t item) {
  const std::size_t n = kItem ? kItem : item;
  for (std::size_t i = 0; i < items; ++i) {
    for (std::size_t k = 0; k < n; ++k) out[i * n + k] = in[k * items + i];
  }
}

}  // namespace

void shuffleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t itemBytes) {
  const std::size_t items = bytes / itemBytes;
  switch (itemBytes) {
    case 2: shuffleItems<2>(in, out, items, itemBytes); break;
    case 4: shuffleItems<4>(in, out, items, itemBytes); break;
    case 8: shuffleItems<8>(in, out, items, itemBytes); break;
    default: shuffleItems<0>(in, out, items, itemBytes);
  }
  std::memcpy(out + items * itemBytes, in + items * itemBytes, bytes - items * itemBytes);
}

void unshuffleBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t itemBytes) {
  const std::size_t items = bytes / itemBytes;
  switch (itemBytes) {
    case 2: unshuffleItems<2>(in, out, items, itemBytes); break;
    case 4: unshuffleItems<4>(in, out, items, itemBytes); break;
    case 8: unshuffleItems<8>(in, out, items, itemBytes); break;
    default: unshuffleItems<0>(in, out, items, itemBytes);
  }
  std::memcpy(out + items * itemBytes, in + items * itemBytes, bytes - items * itemBytes);
}

}  // namespace destreak
