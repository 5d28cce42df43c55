#include "codecs/fits_rice.h"

#include <algorithm>
#include <cstring>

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

// Bits written most significant first, as the convention's streams are,
// into room the caller has made; whole 32-bit words go out at once.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  // The low `n` bits of `v`, n <= 32.
  void put(std::uint32_t v, int n) {
    acc_ = (acc_ << n) | (v & ((std::uint64_t{1} << n) - 1));
    used_ += n;
    if (used_ >= 32) {
      used_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> used_);
      out_[0] = static_cast<std::uint8_t>(word >> 24);
      out_[1] = static_cast<std::uint8_t>(word >> 16);
      out_[2] = static_cast<std::uint8_t>(word >> 8);
      out_[3] = static_cast<std::uint8_t>(word);
      out_ += 4;
      acc_ &= (std::uint64_t{1} << used_) - 1;
    }
  }
  void zeros(std::uint32_t n) {
    for (; n >= 32; n -= 32) put(0, 32);
    put(0, static_cast<int>(n));
  }
  // The last bytes, the unused low bits of the last one zero; returns the end.
  std::uint8_t* finish() {
    for (; used_ >= 8; used_ -= 8) *out_++ = static_cast<std::uint8_t>(acc_ >> (used_ - 8));
    if (used_ > 0) *out_++ = static_cast<std::uint8_t>(acc_ << (8 - used_));
    used_ = 0;
    acc_ = 0;
    return out_;
  }

 private:
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
};

}  // namespace

namespace {

// Bits read most significant first from a stream whose every byte is
// checked: the window holds `count` bits, as its low bits.
class BitReader {
 public:
  BitReader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), end_(bytes + size) {}
  // The next `n` bits (n <= 32), or false at the stream's end.
  bool take(int n, std::uint32_t& v) {
    if (count_ < n) refill();
    if (count_ < n) return false;
    count_ -= n;
    v = static_cast<std::uint32_t>(bits_ >> count_);
    bits_ &= (std::uint64_t{1} << count_) - 1;
    return true;
  }
  // The zeros before the next one bit, that bit taken too.
  bool unary(std::uint32_t& zeros) {
    zeros = 0;
    while (bits_ == 0) {
      zeros += static_cast<std::uint32_t>(count_);
      count_ = 0;
      refill();
      if (count_ == 0) return false;
    }
    const int width = 64 - __builtin_clzll(bits_);
    zeros += static_cast<std::uint32_t>(count_ - width);
    count_ = width - 1;
    bits_ &= (std::uint64_t{1} << count_) - 1;
    return true;
  }

 private:
  void refill() {
    if (end_ - at_ >= 8) {
      // As many whole bytes as the window has room for, in one load.
      std::uint64_t word;
      std::memcpy(&word, at_, 8);
      word = __builtin_bswap64(word);  // the stream is big-endian; x86 and ARM64 are not
      const int n = (63 - count_) >> 3;
      if (n == 0) return;
      bits_ = (bits_ << (8 * n)) | (word >> (64 - 8 * n));
      at_ += n;
      count_ += 8 * n;
      return;
    }
    while (count_ <= 56 && at_ < end_) bits_ = (bits_ << 8) | *at_++, count_ += 8;
  }
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

bool riceDecode(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int blockPx, int bytePix,
                std::uint32_t* out) {
  const RiceWidths w = widthsOf(bytePix);
  const std::size_t first = static_cast<std::size_t>(bytePix);
  if (blockPx < 1 || size < first + 1) return false;
  std::uint32_t last = 0;
  for (std::size_t at = 0; at < first; ++at) last = (last << 8) | bytes[at];
  BitReader in(bytes + first, size - first);
  for (std::size_t i = 0; i < pixels;) {
    std::uint32_t code = 0;
    if (!in.take(w.fsBits, code)) return false;
    const int fs = static_cast<int>(code) - 1;
    if (fs > w.fsMax) return false;
    const std::size_t end = std::min(pixels, i + static_cast<std::size_t>(blockPx));
    if (fs < 0) {
      // A block of no change.
      for (; i < end; ++i) out[i] = last;
      continue;
    }
    for (; i < end; ++i) {
      std::uint32_t d = 0;
      if (fs == w.fsMax) {
        // A block of raw differences.
        if (!in.take(w.bBits, d)) return false;
      } else {
        std::uint32_t high = 0, low = 0;
        if (!in.unary(high) || !in.take(fs, low)) return false;
        // More than a value's bits: not a stream this coding writes.
        if (high >= (1u << std::min(w.bBits - fs, 31))) return false;
        d = (high << fs) | low;
      }
      last += (d & 1) == 0 ? d >> 1 : ~(d >> 1);
      out[i] = last;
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
  if (pixels == 0) return;
  // The longest stream: the first value, then each block's code and raw
  // differences.
  const std::size_t start = out.size();
  const std::size_t blocks = (pixels + static_cast<std::size_t>(blockPx) - 1) / static_cast<std::size_t>(blockPx);
  out.resize(start + static_cast<std::size_t>(bytePix) * (pixels + 1) + blocks + 8);
  BitWriter writer(out.data() + start);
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
        // The high part in unary (zeros, then a one), then the fs low bits.
        const std::uint32_t high = diff[j] >> fs;
        if (high + 1 + static_cast<std::uint32_t>(fs) <= 32) {
          writer.put((1u << fs) | (diff[j] & low), static_cast<int>(high) + 1 + fs);
        } else {
          writer.zeros(high);
          writer.put(1, 1);
          writer.put(diff[j] & low, fs);
        }
      }
    }
  }
  out.resize(static_cast<std::size_t>(writer.finish() - out.data()));
}

}  // namespace destreak
