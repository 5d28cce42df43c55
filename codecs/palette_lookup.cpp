#include "codecs/palette_lookup.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace destreak {

PaletteLookup::PaletteLookup(const std::vector<std::uint32_t>& palette, std::size_t reachable) {
  keys_.fill(kEmpty);
  count_ = static_cast<std::uint32_t>(std::min({palette.size(), reachable, words_.size()}));
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t e = palette[i];
    const std::uint32_t word = (e >> 16 & 0xFF) | (e & 0xFF00) | (e & 0xFF) << 16;
    words_[i] = static_cast<std::int32_t>(word);
    // Entries go in by increasing index and a repeated colour is skipped,
    // so a lookup finds the lowest index of duplicates.
    std::uint32_t slot = hash(word);
    while (keys_[slot] != kEmpty && keys_[slot] != word) slot = (slot + 1) & (kSlots - 1);
    if (keys_[slot] == kEmpty) {
      keys_[slot] = word;
      indices_[slot] = static_cast<std::uint8_t>(i);
    }
  }
  // An index beyond a short table reads as black; if black is not in the
  // table, writing black stores the first such index, so that a black read
  // from the picture still writes back as black.
  if (count_ < std::min(reachable, words_.size())) {
    std::uint32_t slot = hash(0);
    while (keys_[slot] != kEmpty && keys_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    if (keys_[slot] == kEmpty) {
      keys_[slot] = 0;
      indices_[slot] = static_cast<std::uint8_t>(count_);
    }
  }
  buildDirect();
}

void PaletteLookup::buildDirect() {
  std::vector<std::uint32_t> keys;  // with their lowest index in indices
  std::vector<std::uint8_t> indices;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    if (keys_[slot] == kEmpty) continue;
    keys.push_back(keys_[slot]);
    indices.push_back(indices_[slot]);
  }
  // Without a multiplier every key goes to the one slot, which answers for
  // black and probes for the rest.
  directMultiplier_ = 0;
  const std::uint8_t black = probe(0);
  direct_.assign(1, entry(static_cast<std::uint32_t>(words_[black]), black));
  std::vector<std::uint8_t> taken(std::size_t{1} << kDirectBits);
  std::uint64_t seed = 0;
  for (int attempt = 0; attempt < 256 && !keys.empty(); ++attempt) {
    // Candidate multipliers from splitmix64, made odd.
    std::uint64_t z = seed += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const auto multiplier = static_cast<std::uint32_t>(z ^ (z >> 31)) | 1u;
    auto slotOfKey = [&](std::uint32_t key) { return slotOf(key << 8, multiplier); };
    std::fill(taken.begin(), taken.end(), 0);
    bool clash = false;
    for (std::uint32_t key : keys) {
      clash = clash || taken[slotOfKey(key)] != 0;
      taken[slotOfKey(key)] = 1;
    }
    if (clash) continue;
    // A slot no key owns holds the first key's entry, which its own slot
    // holds too: a key sent there is another, fails the check and probes.
    direct_.assign(taken.size(), entry(keys[0], indices[0]));
    for (std::size_t i = 0; i < keys.size(); ++i) direct_[slotOfKey(keys[i])] = entry(keys[i], indices[i]);
    directMultiplier_ = multiplier;
    return;
  }
}

void PaletteLookup::indicesOf(const std::int32_t* colours, std::int32_t n, std::uint8_t* out) const noexcept {
  const Direct indexOf(*this);
  std::int32_t i = 0;
  // Eight indices gathered in a word and stored at once, so that the loads
  // of the next lookups need not wait behind byte stores.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t packed = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) packed |= std::uint64_t{indexOf(colours[i + k])} << (8 * k);
    if constexpr (std::endian::native != std::endian::little) packed = __builtin_bswap64(packed);
    std::memcpy(out + i, &packed, 8);
  }
  for (; i < n; ++i) out[i] = indexOf(colours[i]);
}

std::uint8_t PaletteLookup::nearest(std::uint32_t key) const noexcept {
  auto channelDistance = [](std::uint32_t a, std::uint32_t b, int shift) {
    const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
    return d * d;
  };
  std::uint8_t best = 0;
  int bestDistance = 1 << 30;
  for (std::uint32_t i = 0; i < count_; ++i) {
    const auto word = static_cast<std::uint32_t>(words_[i]);
    const int d = channelDistance(word, key, 0) + channelDistance(word, key, 8) +
                  channelDistance(word, key, 16);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<std::uint8_t>(i);
    }
  }
  return best;
}

}  // namespace destreak
