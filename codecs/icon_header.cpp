/*
 * Takes the first image's size from an icon directory once its data is known to lie within the
 * bytes given, and loads icon files up to a size limit.
 */
#include "codecs/icon_header.h"

#include <algorithm>
#include <array>

#include "codecs/file_start.h"
#include "codecs/little_endian.h"
#include "platform/errors.h"

namespace destreak {

std::optional<IconSize> readIconSize(std::span<const std::uint8_t> b) {
  constexpr std::size_t kDirectoryBytes = 6, kEntryBytes = 16;
  if (b.size() < kDirectoryBytes + kEntryBytes) return std::nullopt;
  if (loadLe16(b.data()) != 0 || loadLe16(b.data() + 2) != 1 || loadLe16(b.data() + 4) == 0) return std::nullopt;
  const std::uint8_t* entry = b.data() + kDirectoryBytes;
  const std::uint64_t sizeBytes = loadLe32(entry + 8), offset = loadLe32(entry + 12);
  // The sum is taken in 64 bits, so an offset of 0xFFFFFFFF plus 8 cannot wrap and pass; the
  // minimum of 8 keeps the signature comparison inside the data.
  if (sizeBytes < 8 || offset + sizeBytes > b.size()) return std::nullopt;
  const std::uint8_t* image = b.data() + offset;
  constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const bool png = std::equal(kPngSignature.begin(), kPngSignature.end(), image);
  const bool dib = sizeBytes >= 40 && loadLe32(image) >= 40;
  if (!png && !dib) return std::nullopt;
  return IconSize{entry[0] == 0 ? 256 : entry[0], entry[1] == 0 ? 256 : entry[1]};
}

std::vector<std::uint8_t> readIconFile(const std::string& path) {
  // Asking for one byte beyond the limit tells a file of exactly kMaxIconBytes from a longer one.
  std::vector<std::uint8_t> bytes = readFileStart(path, kMaxIconBytes + 1);
  if (bytes.size() > kMaxIconBytes) throw EInvalidGraphic(Msg::InvalidIcon);
  return bytes;
}

}  // namespace destreak
