#include "stars/level_image.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/errors.h"
#include "stars/parallel_rows.h"

namespace destreak::stars {
namespace {

// Huge pages: a fresh 70 MB image otherwise takes a page fault per 4 KB as
// the threads first write it, which costs more than filling it.
void adviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

LevelImage::LevelImage(const filter::PictureView& picture)
    : widthPx_(std::max(0, picture.widthPx())), heightPx_(std::max(0, picture.heightPx())) {
  try {
    const std::size_t cells = static_cast<std::size_t>(widthPx_) * static_cast<std::size_t>(heightPx_);
    cells_.reset(new std::uint16_t[cells]);
    adviseHugePages(cells_.get(), cells * sizeof(std::uint16_t));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(Msg::OutOfMemory);
  }
}

LevelImage::LevelImage(const filter::PictureView& picture, int saturatedChannel, int threads) : LevelImage(picture) {
  if (widthPx_ == 0) return;
  parallelRows(heightPx_, threads,
               [&](std::int32_t y0, std::int32_t y1) { fillRows(picture, y0, y1, saturatedChannel); });
}

void LevelImage::fillRows(const filter::PictureView& picture, std::int32_t y0, std::int32_t y1, int saturatedChannel) {
  if (widthPx_ == 0) return;
  std::vector<filter::ColourWord> words(static_cast<std::size_t>(widthPx_));
  for (std::int32_t y = y0; y < y1; ++y) {
    picture.readRow(y, 0, widthPx_, words.data());
    std::uint16_t* out = row(y);
    const auto limit = static_cast<std::uint32_t>(std::max(0, saturatedChannel));
    // Branch-free, so that it vectorises.
    for (std::int32_t x = 0; x < widthPx_; ++x) {
      const auto w = static_cast<std::uint32_t>(words[static_cast<std::size_t>(x)]);
      const std::uint32_t r = w & 0xFF, g = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF;
      // An unreadable pixel (colour word -1) cannot be measured: treat it
      // like a saturated one so that no star touching it is kept.
      const std::uint32_t good = (w >> 24) == 0;
      const std::uint32_t sat = (good ^ 1) | (r >= limit) | (g >= limit) | (b >= limit);
      out[x] = static_cast<std::uint16_t>(((r + g + b) & (0u - good)) | (sat << 15));
    }
  }
}

}  // namespace destreak::stars
