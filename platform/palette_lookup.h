// Colour table access for 1, 4 and 8-bit pictures: index to colour word, and
// the reverse, colour word to the lowest index holding it, through a small
// open-addressing table so that writing a pixel costs a hash probe rather
// than a scan of 256 entries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace destreak {

class PaletteLookup {
 public:
  // `palette` holds 0x00RRGGBB entries; only the first `reachable` of them
  // (2^bits per pixel) can be named by a pixel's index.
  PaletteLookup(const std::vector<std::uint32_t>& palette, std::size_t reachable);

  // An index beyond the colour table reads as black.
  std::int32_t colour(std::uint8_t index) const noexcept { return words_[index]; }

  // The lowest index whose colour is exactly `colour` (high byte ignored);
  // black missing from a short table gives the first index beyond it; any
  // other colour the table lacks gives the lowest index of the nearest
  // table colour (squared distance in red, green, blue).
  std::uint8_t indexOf(std::int32_t colour) const noexcept {
    const std::uint32_t key = static_cast<std::uint32_t>(colour) & 0xFFFFFF;
    for (std::uint32_t slot = hash(key);; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == key) return indices_[slot];
      if (keys_[slot] == kEmpty) return nearest(key);
    }
  }

 private:
  static constexpr std::uint32_t kSlots = 512;  // at most 256 keys: load <= 1/2
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // never a 24-bit key
  static std::uint32_t hash(std::uint32_t key) noexcept { return (key * 0x9E3779B1u) >> 23; }
  std::uint8_t nearest(std::uint32_t key) const noexcept;

  std::array<std::int32_t, 256> words_{};  // colour words; 0 beyond the table
  std::uint32_t count_ = 0;                // entries a pixel can name
  std::array<std::uint32_t, kSlots> keys_;
  std::array<std::uint8_t, kSlots> indices_{};
};

}  // namespace destreak
