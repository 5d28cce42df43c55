#include "codecs/metafile_header.h"

#include <cstdlib>

#include "codecs/file_start.h"
#include "codecs/little_endian.h"
#include "platform/errors.h"

namespace destreak {
namespace {

// Enough of a metafile to find its size: headers and the first records.
constexpr std::size_t kMetafileProbeBytes = 64u << 10;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint16_t kSetWindowExt = 0x020C;
constexpr std::int64_t kScreenPpi = 96;
// A metafile's logical size can be anything; a larger one is not a picture.
constexpr std::int64_t kMaxSidePx = 1 << 16;

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) { return loadLe16(b.data() + at); }
std::int16_t i16(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) { return loadLe32(b.data() + at); }
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

std::optional<MetafileSize> sized(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0 || w > kMaxSidePx || h > kMaxSidePx) return std::nullopt;
  return MetafileSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

// The 9-word header every WMF starts with (after the placeable header).
bool standardWmfHeader(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() < at + 18) return false;
  const std::uint16_t type = u16(b, at), words = u16(b, at + 2), version = u16(b, at + 4);
  return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

// Walks the records after the standard header for the first window extent.
MetafileSize windowExtent(std::span<const std::uint8_t> b, std::size_t at) {
  for (at += 18; at + 6 <= b.size();) {
    const std::uint64_t words = u32(b, at);
    const std::uint16_t function = u16(b, at + 4);
    if (function == kSetWindowExt && words >= 5 && at + 10 <= b.size()) {
      // Parameters are stored in reverse order: height, then width.
      if (auto s = sized(std::abs(i16(b, at + 8)), std::abs(i16(b, at + 6)))) return *s;
      return {};
    }
    if (words < 3 || function == 0) break;  // malformed, or the end record
    at += words * 2;
  }
  return {};
}

}  // namespace

std::optional<MetafileSize> readMetafileSize(std::span<const std::uint8_t> b) {
  if (b.size() >= 22 && u32(b, 0) == kPlaceableKey) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum ^= u16(b, 2 * i);
    const std::uint16_t inch = u16(b, 14);
    if (sum != u16(b, 20) || inch == 0 || !standardWmfHeader(b, 22)) return std::nullopt;
    const std::int64_t w = std::abs(std::int64_t{i16(b, 10)} - i16(b, 6));
    const std::int64_t h = std::abs(std::int64_t{i16(b, 12)} - i16(b, 8));
    return sized((w * kScreenPpi + inch / 2) / inch, (h * kScreenPpi + inch / 2) / inch);
  }
  if (b.size() >= 88 && u32(b, 0) == 1 && u32(b, 40) == kEmfSignature && u32(b, 4) >= 88) {
    const std::int64_t w = std::int64_t{i32(b, 32)} - i32(b, 24);
    const std::int64_t h = std::int64_t{i32(b, 36)} - i32(b, 28);
    return sized((w * kScreenPpi + 1270) / 2540, (h * kScreenPpi + 1270) / 2540);
  }
  if (standardWmfHeader(b, 0)) return windowExtent(b, 0);
  return std::nullopt;
}

MetafileSize readMetafileFileSize(const std::string& path) {
  const std::optional<MetafileSize> size = readMetafileSize(readFileStart(path, kMetafileProbeBytes));
  if (!size) throw EInvalidGraphic(Msg::InvalidMetafile);
  return *size;
}

}  // namespace destreak
