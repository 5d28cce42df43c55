// Recognising icon (.ico) files by their directory, so that destreak-cli can
// refuse one by name without decoding it: icons are shown by the window,
// never filtered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace destreak {

// Icons are small; a larger file is not one and is not read into memory.
inline constexpr std::size_t kMaxIconBytes = 16u << 20;

struct IconSize {
  std::int32_t widthPx = 0;
  std::int32_t heightPx = 0;
};

// The first image's size from the icon directory (reserved 0, type 1, at
// least one entry; a 0 in an entry means 256), when its entry lies inside
// `bytes` (the whole file) and its data starts with a 40-byte (or larger)
// bitmap information header or a PNG signature. nullopt otherwise.
std::optional<IconSize> readIconSize(std::span<const std::uint8_t> bytes);

// The whole file at `path`: EFOpenError when it cannot be opened,
// EInvalidGraphic (InvalidIcon) when it is larger than kMaxIconBytes.
std::vector<std::uint8_t> readIconFile(const std::string& path);

}  // namespace destreak
