// The first bytes of a file, for the formats known by their headers alone
// (icons, metafiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace destreak {

// Up to `maxBytes` bytes from the start of the file, opened read-only;
// EFOpenError naming the path when it cannot be opened or is no regular
// file.
std::vector<std::uint8_t> readFileStart(const std::string& path, std::size_t maxBytes);

}  // namespace destreak
