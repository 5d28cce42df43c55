/*
 * Computes the sums behind FITS checksums, from stored bytes or from samples in memory order. Both
 * kinds pass through piecewise, which sums pieces on the workers and joins the results with
 * addFitsSums; cutting at whole words keeps the total that of a single pass.
 */
#include "codecs/fits_checksum.h"

#include <fitsio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "codecs/byte_swap.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

std::uint32_t wordsSum(const std::uint8_t* bytes, std::size_t size) {
  // Carries gather in the upper half and are folded back at the end. A piece has at most 2^20
  // words, so the total stays below 2^52.
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    sum += std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 | std::uint32_t{bytes[i + 2]} << 8 |
           bytes[i + 3];
  }
  // A last partial word, as if zeros followed.
  for (int shift = 24; i < size; ++i, shift -= 8) sum += std::uint64_t{bytes[i]} << shift;
  while (sum >> 32) sum = (sum & 0xffffffffu) + (sum >> 32);
  return static_cast<std::uint32_t>(sum);
}

// 4 MB pieces: a multiple of every sample size and of a word.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

template <class PieceSum>
std::uint32_t piecewise(std::size_t size, const PieceSum& pieceSum) {
  const std::size_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
  if (pieces <= 1) return size ? pieceSum(0, size) : 0;
  std::vector<std::uint32_t> sums(pieces);
  parallelFor(static_cast<std::int32_t>(pieces), 0, [&](std::int32_t i, int) {
    const std::size_t at = static_cast<std::size_t>(i) * kPieceBytes;
    sums[static_cast<std::size_t>(i)] = pieceSum(at, std::min(kPieceBytes, size - at));
  });
  std::uint32_t sum = 0;
  for (std::uint32_t s : sums) sum = addFitsSums(sum, s);
  return sum;
}

}  // namespace

std::uint32_t addFitsSums(std::uint32_t a, std::uint32_t b) {
  // One fold is enough: the largest case, 0xffffffff twice, gives 0xfffffffe + 1, which fits.
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>((sum & 0xffffffffu) + (sum >> 32));
}

std::uint32_t fitsSum(const std::uint8_t* bytes, std::size_t size) {
  return piecewise(size, [&](std::size_t at, std::size_t n) { return wordsSum(bytes + at, n); });
}

std::uint32_t fitsSampleSum(const std::byte* samples, std::size_t size, std::size_t sampleBytes) {
  return piecewise(size, [&](std::size_t at, std::size_t n) {
    // Swapped 64 KB at a time (a multiple of every sample size and of a word).
    constexpr std::size_t kChunk = 65536;
    std::vector<std::uint8_t> stored(std::min(n, kChunk) + 4);
    std::uint32_t sum = 0;
    for (std::size_t from = 0; from < n; from += kChunk) {
      const std::size_t bytes = std::min(kChunk, n - from);
      // Cleared each time so that a short last chunk is padded with zeros, not with the previous
      // chunk's bytes.
      std::fill(stored.begin(), stored.end(), std::uint8_t{0});
      copySwapped(samples + at + from, reinterpret_cast<std::byte*>(stored.data()), bytes, sampleBytes);
      sum = addFitsSums(sum, wordsSum(stored.data(), (bytes + 3) / 4 * 4));
    }
    return sum;
  });
}

std::uint32_t fitsSumMovedBy(std::uint32_t sum, std::size_t offset) {
  // An offset of 5 leaves one byte, so 0x11223344 becomes 0x44112233. Zero bits are handled apart,
  // as a shift by 32 is undefined.
  const unsigned bits = 8u * static_cast<unsigned>(offset % 4);
  return bits == 0 ? sum : (sum >> bits) | (sum << (32 - bits));
}

std::string fitsChecksumText(std::uint32_t sum) {
  char text[17] = {};
  // TRUE asks CFITSIO to encode the complement of the sum.
  ffesum(sum, TRUE, text);
  return std::string(text, 16);
}

}  // namespace destreak
