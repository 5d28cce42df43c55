#include "stars/level_image.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/errors.h"
#include "platform/huge_pages.h"
#include "platform/worker_pool.h"

namespace destreak::stars {
namespace {

// One row of colour words as cells.
void levelsOfRow(const filter::ColourWord* words, std::uint16_t* out, std::int32_t n, int saturatedChannel) {
  std::int32_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time; the compiler's own vector code for the loop below
  // takes three times as many instructions. The channel test compares bytes
  // unsigned, which needs a limit that fits one.
  if (saturatedChannel >= 1 && saturatedChannel <= 255) {
    const __m128i byteMask = _mm_set1_epi32(0xFF), colourMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i limit = _mm_set1_epi32(saturatedChannel * 0x010101);
    const __m128i zero = _mm_setzero_si128(), satBit = _mm_set1_epi32(LevelImage::kSaturatedBit), bias = _mm_set1_epi32(0x8000);
    for (; x + 4 <= n; x += 4) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + x));
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(w, byteMask), _mm_and_si128(_mm_srli_epi32(w, 8), byteMask)),
                                        _mm_and_si128(_mm_srli_epi32(w, 16), byteMask));
      const __m128i colour = _mm_and_si128(w, colourMask);
      // A channel at or above the limit: max(channel, limit) == channel.
      const __m128i high = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(colour, limit), colour), colourMask);
      const __m128i anyHigh = _mm_xor_si128(_mm_cmpeq_epi32(high, zero), _mm_set1_epi32(-1));
      const __m128i good = _mm_cmpeq_epi32(_mm_srli_epi32(w, 24), zero);
      const __m128i sat = _mm_and_si128(_mm_or_si128(anyHigh, _mm_andnot_si128(good, _mm_set1_epi32(-1))), satBit);
      const __m128i cell = _mm_or_si128(_mm_and_si128(sum, good), sat);
      // Cells reach 0x83FF, past a signed 16-bit pack: shift them down by
      // 0x8000 for the pack and back up after.
      const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(cell, bias), _mm_sub_epi32(cell, bias));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000))));
    }
  }
#endif
  const auto limit = static_cast<std::uint32_t>(std::max(0, saturatedChannel));
  for (; x < n; ++x) {
    const auto w = static_cast<std::uint32_t>(words[x]);
    const std::uint32_t r = w & 0xFF, g = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF;
    // An unreadable pixel (colour word -1) cannot be measured: treat it
    // like a saturated one so that no star touching it is kept.
    const std::uint32_t good = (w >> 24) == 0;
    const std::uint32_t sat = (good ^ 1) | (r >= limit) | (g >= limit) | (b >= limit);
    out[x] = static_cast<std::uint16_t>(((r + g + b) & (0u - good)) | (sat << 15));
  }
}

}  // namespace

LevelImage::LevelImage(const filter::PictureSource& picture)
    : widthPx_(std::max(0, picture.widthPx())), heightPx_(std::max(0, picture.heightPx())),
      levelCount_(levelRowsOf(picture) != nullptr ? kDeepLevelCount : kColourLevelCount) {
  try {
    const std::size_t cells = static_cast<std::size_t>(widthPx_) * static_cast<std::size_t>(heightPx_);
    cells_.reset(new std::uint16_t[cells]);
    adviseHugePages(cells_.get(), cells * sizeof(std::uint16_t));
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
  std::vector<filter::ColourWord> words;
  for (std::int32_t y = y0; y < y1; ++y) readLevelCells(picture, y, 0, widthPx_, row(y), saturatedChannel, words);
}

void readLevelCells(const filter::PictureSource& picture, std::int32_t y, std::int32_t x0, std::int32_t n,
                    std::uint16_t* cells, int saturatedChannel, std::vector<filter::ColourWord>& words) {
  if (const LevelRows* deep = levelRowsOf(picture)) {
    deep->readLevels(y, x0, n, cells, saturatedChannel);
    return;
  }
  words.resize(static_cast<std::size_t>(n));
  picture.readRow(y, x0, n, words.data());
  levelsOfRow(words.data(), cells, n, saturatedChannel);
}

}  // namespace destreak::stars
