/*
 * Reduces a picture to one level and one mark byte per pixel. A picture that implements LevelRows
 * writes both itself; otherwise colour words are fetched a row at a time into scratch and summed.
 * The one-argument constructor only sizes and allocates, so cells hold nothing usable until
 * fillRows has covered their row, whether from the other constructor's parallel bands or from the
 * caller.
 */
#include "stars/level_image.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/errors.h"
#include "platform/huge_pages.h"
#include "platform/worker_pool.h"

namespace destreak::stars {
namespace {

// One row of colour words as levels and marks. Branch-free, so that the
// compiler vectorises it.
void levelsOfRow(const filter::ColourWord* words, float* levels, std::uint8_t* flags, std::int32_t n,
                 int saturatedChannel) {
  // A limit of zero or less becomes 0, which marks every pixel; cast unclamped, a negative one
  // would turn into a huge unsigned limit that no channel reaches.
  const auto limit = static_cast<std::uint32_t>(std::max(0, saturatedChannel));
  for (std::int32_t x = 0; x < n; ++x) {
    const auto w = static_cast<std::uint32_t>(words[x]);
    const std::uint32_t r = w & 0xFF, g = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF;
    // An unreadable pixel (colour word -1) cannot be measured: treat it
    // like a saturated one so that no star touching it is kept.
    const std::uint32_t good = (w >> 24) == 0;
    const std::uint32_t sat = (good ^ 1) | (r >= limit) | (g >= limit) | (b >= limit);
    // 0u - good is all ones for a readable pixel and 0 otherwise: 0x00102030 gives 48 + 32 + 16 =
    // 96, while -1 would sum to 765 but is masked to 0.
    levels[x] = static_cast<float>(static_cast<std::int32_t>((r + g + b) & (0u - good)));
    flags[x] = static_cast<std::uint8_t>(sat * kSaturatedFlag);
  }
}

}  // namespace

LevelImage::LevelImage(const filter::PictureSource& picture)
    : widthPx_(std::max(0, picture.widthPx())), heightPx_(std::max(0, picture.heightPx())) {
  if (const LevelRows* deep = levelRowsOf(picture)) {
    whole_ = false;
    quantum_ = deep->levelQuantum();
  }
  try {
    // Widened before multiplying: 50000 x 50000 pixels already exceeds 32 bits signed.
    const std::size_t cells = static_cast<std::size_t>(widthPx_) * static_cast<std::size_t>(heightPx_);
    levels_.reset(new float[cells]);
    flags_.reset(new std::uint8_t[cells]);
    adviseHugePages(levels_.get(), cells * sizeof(float));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(Msg::OutOfMemory);
  }
}

LevelImage::LevelImage(const filter::PictureSource& picture, int saturatedChannel, int threads) : LevelImage(picture) {
  if (widthPx_ == 0) return;
  parallelBands(heightPx_, threads,
                [&](std::int32_t y0, std::int32_t y1) { fillRows(picture, y0, y1, saturatedChannel); });
}

void LevelImage::fillRows(const filter::PictureSource& picture, std::int32_t y0, std::int32_t y1, int saturatedChannel) {
  if (widthPx_ == 0) return;
  // Scratch local to the call, so bands running at once never share it; later rows reuse its
  // storage.
  std::vector<filter::ColourWord> words;
  for (std::int32_t y = y0; y < y1; ++y)
    readLevelRow(picture, y, 0, widthPx_, row(y), flagRow(y), saturatedChannel, words);
}

void readLevelRow(const filter::PictureSource& picture, std::int32_t y, std::int32_t x0, std::int32_t n, float* levels,
                  std::uint8_t* flags, int saturatedChannel, std::vector<filter::ColourWord>& words) {
  if (const LevelRows* deep = levelRowsOf(picture)) {
    deep->readLevels(y, x0, n, levels, flags, saturatedChannel);
    return;
  }
  words.resize(static_cast<std::size_t>(n));
  picture.readRow(y, x0, n, words.data());
  levelsOfRow(words.data(), levels, flags, n, saturatedChannel);
}

}  // namespace destreak::stars
