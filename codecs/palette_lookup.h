// Colour table access for 1, 4 and 8-bit pictures: index to colour word, and
// the reverse, colour word to the lowest index holding it. The reverse goes
// through a collision-free direct table (a multiplier is searched for that
// sends every table colour to its own slot), so that writing a pixel costs
// one load and one compare that always agree, with no probing loop; an
// open-addressing table behind it answers when no such multiplier is found
// and for colours the table lacks.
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
  std::uint8_t indexOf(std::int32_t colour) const noexcept { return Direct{*this}(colour); }

  // indexOf of each of the `n` colours at `colours` into `out`.
  void indicesOf(const std::int32_t* colours, std::int32_t n, std::uint8_t* out) const noexcept;

  // indexOf with the direct table's address and multiplier held in locals,
  // for loops whose byte stores would otherwise make the compiler reload
  // them at every pixel (a byte store may alias anything).
  struct Direct {
    const std::uint32_t* slots;
    std::uint32_t multiplier;
    const PaletteLookup* lookup;
    explicit Direct(const PaletteLookup& p) noexcept
        : slots(p.direct_.data()), multiplier(p.directMultiplier_), lookup(&p) {}
    std::uint8_t operator()(std::int32_t colour) const noexcept {
      // The shift drops the high byte, and an entry's key then cancels,
      // leaving its index alone.
      const std::uint32_t shifted = static_cast<std::uint32_t>(colour) << 8;
      const std::uint32_t rest = slots[slotOf(shifted, multiplier)] ^ shifted;
      if (rest <= 0xFF) [[likely]] return static_cast<std::uint8_t>(rest);
      return lookup->probe(shifted >> 8);
    }
  };

 private:
  // 2^14 four-byte slots: each holds the one key sent there above its
  // lowest index, so that a pixel costs one load, and the check needs no
  // second load of that index's colour word. At most 257 slots are
  // ever read, so the lines in use stay in the first-level cache. With at
  // most 257 keys a random odd multiplier is collision-free about one time
  // in eight.
  static constexpr int kDirectBits = 14;
  static constexpr std::uint32_t entry(std::uint32_t key, std::uint8_t index) noexcept {
    return key << 8 | index;
  }
  static constexpr std::uint32_t slotOf(std::uint32_t shiftedKey, std::uint32_t multiplier) noexcept {
    return (shiftedKey * multiplier) >> (32 - kDirectBits);
  }
  void buildDirect();
  std::uint8_t probe(std::uint32_t key) const noexcept {
    for (std::uint32_t slot = hash(key);; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == key) return indices_[slot];
      if (keys_[slot] == kEmpty) return nearest(key);
    }
  }

  static constexpr std::uint32_t kSlots = 512;  // at most 256 keys: load <= 1/2
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // never a 24-bit key
  static std::uint32_t hash(std::uint32_t key) noexcept { return (key * 0x9E3779B1u) >> 23; }
  std::uint8_t nearest(std::uint32_t key) const noexcept;

  std::array<std::int32_t, 256> words_{};  // colour words; 0 beyond the table
  std::uint32_t count_ = 0;                // entries a pixel can name
  std::array<std::uint32_t, kSlots> keys_;
  std::array<std::uint8_t, kSlots> indices_{};
  // A slot no key owns holds a key that is never sent there, so the check
  // fails and the lookup probes; without a multiplier the one slot does
  // the same for every key but one, answered rightly.
  std::uint32_t directMultiplier_ = 0;
  std::vector<std::uint32_t> direct_;
};

}  // namespace destreak
