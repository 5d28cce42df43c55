#include "codecs/fits_rice.h"

#include <algorithm>

namespace destreak {
namespace {

struct RiceWidths {
  int fsBits, fsMax, bBits;
};

RiceWidths widthsOf(int bytePix) {
  switch (bytePix) {
    case 1: return {3, 6, 8};
    case 2: return {4, 14, 16};
    default: return {5, 25, 32};
  }
}

// Bits written most significant first, as the convention's streams are.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The low `n` bits of `v`, n <= 32.
  void put(std::uint32_t v, int n) {
    while (n > 0) {
      const int take = std::min(n, 32 - used_ > 24 ? 24 : 32 - used_);
      n -= take;
      const std::uint64_t bits = (static_cast<std::uint64_t>(v) >> n) & ((std::uint64_t{1} << take) - 1);
      acc_ = (acc_ << take) | bits;
      used_ += take;
      while (used_ >= 8) {
        used_ -= 8;
        out_.push_back(static_cast<std::uint8_t>(acc_ >> used_));
      }
      acc_ &= (std::uint64_t{1} << used_) - 1;
    }
  }
  void zeros(std::uint32_t n) {
    for (; n >= 24; n -= 24) put(0, 24);
    put(0, static_cast<int>(n));
  }
  // The last byte, its unused low bits zero.
  void finish() {
    if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - used_)));
    used_ = 0;
    acc_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
};

}  // namespace

bool riceDecode(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int blockPx, int bytePix,
                std::uint32_t* out) {
  const RiceWidths w = widthsOf(bytePix);
  const std::size_t first = static_cast<std::size_t>(bytePix);
  if (blockPx < 1 || size < first + 1) return false;
  std::size_t at = 0;
  std::uint32_t last = 0;
  for (; at < first; ++at) last = (last << 8) | bytes[at];
  bool ok = true;
  auto next = [&]() -> std::uint32_t {
    if (at >= size) {
      ok = false;
      return 0;
    }
    return bytes[at++];
  };
  // `b` holds the `nbits` bits of the stream not yet taken.
  std::uint32_t b = next();
  int nbits = 8;
  for (std::size_t i = 0; i < pixels;) {
    nbits -= w.fsBits;
    while (nbits < 0) b = (b << 8) | next(), nbits += 8;
    const int fs = static_cast<int>(b >> nbits) - 1;
    b &= (1u << nbits) - 1;
    const std::size_t end = std::min(pixels, i + static_cast<std::size_t>(blockPx));
    if (!ok || fs > w.fsMax) return false;
    if (fs < 0) {
      for (; i < end; ++i) out[i] = last;
    } else if (fs == w.fsMax) {
      for (; i < end; ++i) {
        // bBits raw bits: what is left of `b`, whole bytes, then the top of one more.
        int k = w.bBits - nbits;
        std::uint64_t diff = static_cast<std::uint64_t>(b) << k;
        for (k -= 8; k >= 0; k -= 8) diff |= static_cast<std::uint64_t>(next()) << k;
        if (nbits > 0) {
          b = next();
          diff |= b >> (-k);
          b &= (1u << nbits) - 1;
        } else {
          b = 0;
        }
        if (!ok) return false;
        const auto d = static_cast<std::uint32_t>(diff);
        last += (d & 1) == 0 ? d >> 1 : ~(d >> 1);
        out[i] = last;
      }
    } else {
      for (; i < end; ++i) {
        // The unary high part: zeros up to a one.
        std::uint32_t high = 0;
        while (b == 0) {
          high += static_cast<std::uint32_t>(nbits);
          b = next();
          nbits = 8;
          if (!ok) return false;
        }
        const int width = 32 - __builtin_clz(b);
        high += static_cast<std::uint32_t>(nbits - width);
        nbits = width - 1;
        b ^= 1u << nbits;
        nbits -= fs;
        while (nbits < 0) b = (b << 8) | next(), nbits += 8;
        if (!ok) return false;
        // More than a value's bits: not a stream this coder writes.
        if (high >= (1u << std::min(w.bBits - fs, 31))) return false;
        const std::uint32_t d = (high << fs) | (b >> nbits);
        b &= (1u << nbits) - 1;
        last += (d & 1) == 0 ? d >> 1 : ~(d >> 1);
        out[i] = last;
      }
    }
  }
  if (bytePix < 4) {
    const std::uint32_t mask = (1u << (8 * bytePix)) - 1;
    for (std::size_t i = 0; i < pixels; ++i) out[i] &= mask;
  }
  return true;
}

void riceEncode(const std::uint32_t* values, std::size_t pixels, int blockPx, int bytePix,
                std::vector<std::uint8_t>& out) {
  const RiceWidths w = widthsOf(bytePix);
  const int bits = 8 * bytePix;
  const std::uint32_t mask = bits == 32 ? 0xffffffffu : (1u << bits) - 1;
  BitWriter writer(out);
  if (pixels == 0) return;
  std::uint32_t last = values[0] & mask;
  writer.put(last, bits);
  std::vector<std::uint32_t> diff(static_cast<std::size_t>(blockPx));
  for (std::size_t i = 0; i < pixels; i += static_cast<std::size_t>(blockPx)) {
    const std::size_t block = std::min(static_cast<std::size_t>(blockPx), pixels - i);
    double sum = 0;
    for (std::size_t j = 0; j < block; ++j) {
      const std::uint32_t v = values[i + j] & mask;
      // The difference as a signed value of the sample's width, folded so
      // that small changes either way are small numbers.
      const std::uint32_t d = (v - last) & mask;
      const bool negative = (d >> (bits - 1)) & 1;
      diff[j] = ((d << 1) ^ (negative ? 0xffffffffu : 0u)) & mask;
      last = v;
      sum += diff[j];
    }
    // The code fpack picks: the bits of half the block's mean difference.
    double mean = (sum - static_cast<double>(block / 2) - 1) / static_cast<double>(block);
    if (mean < 0) mean = 0;
    std::uint32_t half = static_cast<std::uint32_t>(mean) >> 1;
    int fs = 0;
    for (; half > 0; ++fs) half >>= 1;
    if (fs >= w.fsMax) {
      writer.put(static_cast<std::uint32_t>(w.fsMax + 1), w.fsBits);
      for (std::size_t j = 0; j < block; ++j) writer.put(diff[j], w.bBits);
    } else if (fs == 0 && sum == 0) {
      writer.put(0, w.fsBits);
    } else {
      writer.put(static_cast<std::uint32_t>(fs + 1), w.fsBits);
      const std::uint32_t low = (1u << fs) - 1;
      for (std::size_t j = 0; j < block; ++j) {
        writer.zeros(diff[j] >> fs);
        writer.put(1, 1);
        writer.put(diff[j] & low, fs);
      }
    }
  }
  writer.finish();
}

}  // namespace destreak
