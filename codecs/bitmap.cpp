#include "codecs/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/cpu_features.h"
#include "platform/errors.h"
#include "platform/huge_pages.h"
#include "codecs/little_endian.h"
#include "codecs/palette_lookup.h"

namespace destreak {
namespace {

[[noreturn]] void throwInvalidBitmap() { throw EInvalidGraphic(Msg::InvalidBitmap); }

bool validDepth(std::uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void checkFormat(std::int32_t widthPx, std::int32_t heightPx, const PixelFormat& f) {
  if (widthPx < 0 || heightPx < 0 || !validDepth(f.bitsPerPixel)) throwInvalidBitmap();
  if (f.compression == Compression::BitFields && f.bitsPerPixel != 16 && f.bitsPerPixel != 32) {
    throwInvalidBitmap();
  }
  if (f.palette.size() > 256) throwInvalidBitmap();
  if (f.bitsPerPixel <= 8 && f.palette.empty()) throwInvalidBitmap();
  if (f.header == HeaderKind::Core) {
    // The core header has no compression field and 16-bit sizes; a top-down
    // core picture is written with a negative 16-bit height.
    const std::int32_t maxHeight = f.topDown ? 0x7FFF : 0xFFFF;
    if (f.compression != Compression::Rgb || widthPx > 0xFFFF || heightPx > maxHeight) {
      throwInvalidBitmap();
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// 24-bit runs four pixels at a time with SSSE3's byte shuffle: most x86-64
// processors have it, but the baseline does not, so it is asked for at run
// time. Each call handles the pixels it can with whole 16-byte loads and
// stores inside the run and returns how many; the caller does the rest.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words4 = std::uint32_t __attribute__((vector_size(16)));

// B, G, R triples into words R | G << 8 | B << 16. 16 bytes are loaded per 4
// pixels, so 6 pixels of the run must remain.
__attribute__((target("ssse3"))) std::int32_t readBgr24Quads(const std::uint8_t* p, std::int32_t n,
                                                             std::int32_t* out) noexcept {
  std::int32_t i = 0;
  for (; i + 6 <= n; i += 4) {
    Bytes16 in;
    std::memcpy(&in, p + 3 * std::size_t(i), 16);
    const Bytes16 swapped = __builtin_shufflevector(in, in, 2, 1, 0, 0, 5, 4, 3, 0, 8, 7, 6, 0, 11, 10, 9, 0);
    const Words4 words = reinterpret_cast<Words4>(swapped) & 0x00FFFFFFu;
    std::memcpy(out + i, &words, 16);
  }
  return i;
}

// Words into B, G, R triples. Each 16-byte store also writes 4 bytes of the
// next two pixels, which the next store or the caller then writes, so 6
// pixels of the run must remain.
__attribute__((target("ssse3"))) std::int32_t writeBgr24Quads(std::uint8_t* p, std::int32_t n,
                                                              const std::int32_t* in) noexcept {
  std::int32_t i = 0;
  for (; i + 6 <= n; i += 4) {
    Bytes16 words;
    std::memcpy(&words, in + i, 16);
    const Bytes16 triples =
        __builtin_shufflevector(words, words, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0, 0, 0, 0);
    std::memcpy(p + 3 * std::size_t(i), &triples, 16);
  }
  return i;
}
#define DESTREAK_BGR24_QUADS 1
#endif

}  // namespace

// One pixel of each layout at byte row `row`, column x. Picture rows are 0 at
// the top; in memory they run the other way for a bottom-up picture.
struct Bitmap::Access {
  const PaletteLookup* palette;
  BitFields fields;

  template <Layout L>
  std::int32_t read(const std::uint8_t* row, std::int32_t x) const noexcept {
    if constexpr (L == Layout::Index1) {
      return palette->colour(row[x >> 3] >> (7 - (x & 7)) & 1);
    } else if constexpr (L == Layout::Index4) {
      return palette->colour(row[x >> 1] >> ((x & 1) ? 0 : 4) & 0xF);
    } else if constexpr (L == Layout::Index8) {
      return palette->colour(row[x]);
    } else if constexpr (L == Layout::Masked16) {
      const std::uint8_t* p = row + 2 * static_cast<std::size_t>(x);
      return fields.toColour(p[0] | p[1] << 8);
    } else if constexpr (L == Layout::Masked32) {
      return fields.toColour(loadLe32(row + 4 * static_cast<std::size_t>(x)));
    } else if constexpr (L == Layout::Bgr24) {
      const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      return p[2] | p[1] << 8 | p[0] << 16;
    } else {
      const std::uint32_t v = loadLe32(row + 4 * static_cast<std::size_t>(x));
      return static_cast<std::int32_t>((v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16);
    }
  }

  // The 24-bit colour word of the B, G, R bytes at p, loading 4 bytes.
  static std::uint32_t bgrWord(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v) >> 8;
  }

  static constexpr bool indexed(Layout l) {
    return l == Layout::Index1 || l == Layout::Index4 || l == Layout::Index8;
  }

  template <Layout L>
  static void storeIndex(std::uint8_t* row, std::int32_t x, std::uint8_t index) noexcept {
    if constexpr (L == Layout::Index1) {
      const int bit = 7 - (x & 7);
      std::uint8_t& b = row[x >> 3];
      b = static_cast<std::uint8_t>((b & ~(1 << bit)) | (index & 1) << bit);
    } else if constexpr (L == Layout::Index4) {
      const int shift = (x & 1) ? 0 : 4;
      std::uint8_t& b = row[x >> 1];
      b = static_cast<std::uint8_t>((b & ~(0xF << shift)) | (index & 0xF) << shift);
    } else {
      row[x] = index;
    }
  }

  template <Layout L>
  void write(std::uint8_t* row, std::int32_t x, std::int32_t colour) const noexcept {
    if constexpr (indexed(L)) {
      storeIndex<L>(row, x, palette->indexOf(colour));
    } else if constexpr (L == Layout::Masked16) {
      std::uint8_t* p = row + 2 * static_cast<std::size_t>(x);
      const std::uint32_t v = fields.fromColour(colour);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
    } else if constexpr (L == Layout::Masked32) {
      storeLe32(row + 4 * static_cast<std::size_t>(x), fields.fromColour(colour));
    } else if constexpr (L == Layout::Bgr24) {
      std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      p[0] = static_cast<std::uint8_t>(colour >> 16);
      p[1] = static_cast<std::uint8_t>(colour >> 8);
      p[2] = static_cast<std::uint8_t>(colour);
    } else {
      // B, G, R, 0 as one little-endian word.
      const auto c = static_cast<std::uint32_t>(colour);
      storeLe32(row + 4 * static_cast<std::size_t>(x), (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16);
    }
  }

  template <Layout L>
  void readRow(const std::uint8_t* row, std::int32_t x0, std::int32_t n, std::int32_t* out) const noexcept {
    if constexpr (L == Layout::Bgr24 && std::endian::native == std::endian::little) {
      // One word load per pixel: B, G, R and the next pixel's blue byte,
      // byte-swapped and shifted gives R, G, B, 0. The run's last pixel is
      // read byte by byte, as its word could reach past the row's storage.
      const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
      std::int32_t i = 0;
#if defined(DESTREAK_BGR24_QUADS)
      if (cpuHasSsse3()) i = readBgr24Quads(p, n, out);
#endif
      for (; i + 1 < n; ++i) out[i] = static_cast<std::int32_t>(bgrWord(p + 3 * std::size_t(i)));
      if (n > 0) out[n - 1] = read<L>(row, x0 + n - 1);
    } else {
      for (std::int32_t i = 0; i < n; ++i) out[i] = read<L>(row, x0 + i);
    }
  }
  template <Layout L>
  void writeRow(std::uint8_t* row, std::int32_t x0, std::int32_t n, const std::int32_t* in) const noexcept {
    if constexpr (L == Layout::Bgr24 && std::endian::native == std::endian::little) {
      // One word store per pixel: B, G, R and a zero over the next pixel's
      // blue byte, which that pixel's own store then writes. The last pixel
      // of the run is stored byte by byte, so no byte outside the run moves.
      std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
      std::int32_t i = 0;
#if defined(DESTREAK_BGR24_QUADS)
      if (cpuHasSsse3()) i = writeBgr24Quads(p, n, in);
#endif
      for (; i + 1 < n; ++i) {
        const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(in[i])) >> 8;
        std::memcpy(p + 3 * std::size_t(i), &word, 4);
      }
      if (n > 0) write<L>(row, x0 + n - 1, in[n - 1]);
    } else if constexpr (L == Layout::Index8) {
      palette->indicesOf(in, n, row + x0);
    } else {
      for (std::int32_t i = 0; i < n; ++i) write<L>(row, x0 + i, in[i]);
    }
  }
  template <Layout L>
  void readColumn(const std::uint8_t* row, std::ptrdiff_t step, std::int32_t x, std::int32_t n,
                  std::int32_t* out) const noexcept {
    for (std::int32_t i = 0; i < n; ++i) out[i] = read<L>(row + i * step, x);
  }
  template <Layout L>
  void writeColumn(std::uint8_t* row, std::ptrdiff_t step, std::int32_t x, std::int32_t n,
                   const std::int32_t* in) const noexcept {
    for (std::int32_t i = 0; i < n; ++i) write<L>(row + i * step, x, in[i]);
  }
};

// Calls `call(L)` with the bitmap's layout as a constant, so every loop is
// compiled once per layout with its pixel code inlined.
#define DESTREAK_DISPATCH(layout, call)                          \
  switch (layout) {                                              \
    case Layout::Index1: call(Layout::Index1); break;            \
    case Layout::Index4: call(Layout::Index4); break;            \
    case Layout::Index8: call(Layout::Index8); break;            \
    case Layout::Masked16: call(Layout::Masked16); break;        \
    case Layout::Masked32: call(Layout::Masked32); break;        \
    case Layout::Bgr24: call(Layout::Bgr24); break;              \
    case Layout::Bgrx32: call(Layout::Bgrx32); break;            \
  }

void Bitmap::FreeBytes::operator()(std::uint8_t* p) const noexcept { std::free(p); }
void Bitmap::PaletteDeleter::operator()(const PaletteLookup* p) const noexcept { delete p; }

std::uint64_t Bitmap::strideFor(std::int32_t widthPx, std::uint16_t bitsPerPixel) noexcept {
  if (widthPx <= 0) return 0;
  return (static_cast<std::uint64_t>(widthPx) * bitsPerPixel + 31) / 32 * 4;
}

Bitmap::Bitmap(std::int32_t widthPx, std::int32_t heightPx, PixelFormat format) {
  checkFormat(widthPx, heightPx, format);
  // Check the size product before allocating anything: stride and height
  // are each bounded first, so the product cannot overflow.
  const std::uint64_t stride = strideFor(widthPx, format.bitsPerPixel);
  if (stride > kMaxDataBytes) throwOutOfPictureMemory();
  if (stride != 0 && static_cast<std::uint64_t>(heightPx) > kMaxDataBytes / stride) {
    throwOutOfPictureMemory();
  }
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(heightPx);

  const std::uint16_t bits = format.bitsPerPixel;
  if (bits <= 8) {
    layout_ = bits == 1 ? Layout::Index1 : bits == 4 ? Layout::Index4 : Layout::Index8;
    palette_.reset(new PaletteLookup(format.palette, std::size_t{1} << bits));
  } else if (bits == 24) {
    layout_ = Layout::Bgr24;
  } else {
    fields_ = BitFields::forFormat(format);
    const bool plain32 = bits == 32 && fields_.red.mask == 0xFF0000 && fields_.green.mask == 0xFF00 &&
                         fields_.blue.mask == 0xFF;
    layout_ = bits == 16 ? Layout::Masked16 : plain32 ? Layout::Bgrx32 : Layout::Masked32;
  }

  if (bytes != 0) {
    // calloc: large blocks come straight from the system as zero pages, so a
    // picture that a reader fills at once costs no separate clearing pass.
    auto* p = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (p == nullptr) throwOutOfPictureMemory();
    data_.reset(p);
    adviseHugePages(p, bytes);
  }
  widthPx_ = widthPx;
  heightPx_ = heightPx;
  format_ = std::move(format);
  strideBytes_ = static_cast<std::size_t>(stride);
}

Bitmap::Bitmap(Bitmap&& other) noexcept { *this = std::move(other); }

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    widthPx_ = std::exchange(other.widthPx_, 0);
    heightPx_ = std::exchange(other.heightPx_, 0);
    format_ = std::exchange(other.format_, PixelFormat{});
    strideBytes_ = std::exchange(other.strideBytes_, 0);
    data_ = std::move(other.data_);
    layout_ = std::exchange(other.layout_, Layout::Bgr24);
    fields_ = std::exchange(other.fields_, BitFields{});
    palette_ = std::move(other.palette_);
  }
  return *this;
}

Bitmap::~Bitmap() = default;

const std::uint8_t* Bitmap::rowBytes(std::int32_t y) const noexcept {
  if (y < 0 || y >= heightPx_ || !data_) return nullptr;
  const std::int32_t stored = format_.topDown ? y : heightPx_ - 1 - y;
  return data_.get() + strideBytes_ * static_cast<std::size_t>(stored);
}

std::uint8_t* Bitmap::rowBytes(std::int32_t y) noexcept {
  return const_cast<std::uint8_t*>(std::as_const(*this).rowBytes(y));
}

std::int32_t Bitmap::pixel(std::int32_t x, std::int32_t y) const {
  std::int32_t colour = -1;
  readRow(y, x, 1, &colour);
  return colour;
}

void Bitmap::setPixel(std::int32_t x, std::int32_t y, std::int32_t colour) {
  writeRow(y, x, 1, &colour);
}

namespace {

// The part of the run [start, start + n) that lies in [0, size), as an offset
// into the run and a count; pixels outside it read as -1 or are not written.
struct Clip {
  std::int32_t skip = 0, count = 0;
};

Clip clipRun(std::int32_t start, std::int32_t n, std::int32_t size) {
  const std::int64_t lo = std::max<std::int64_t>(start, 0);
  const std::int64_t hi = std::min<std::int64_t>(std::int64_t{start} + std::max(n, 0), size);
  if (hi <= lo) return {};
  return {static_cast<std::int32_t>(lo - start), static_cast<std::int32_t>(hi - lo)};
}

void fillOutside(std::int32_t* out, std::int32_t n, Clip c) {
  if (n <= 0) return;
  for (std::int32_t i = 0; i < c.skip; ++i) out[i] = -1;
  for (std::int32_t i = c.skip + c.count; i < n; ++i) out[i] = -1;
}

}  // namespace

void Bitmap::readRow(std::int32_t y, std::int32_t x0, std::int32_t n, std::int32_t* out) const {
  decodeRow(y >= 0 && y < heightPx_ ? rowBytes(y) : nullptr, x0, n, out);
}

void Bitmap::writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const std::int32_t* in) {
  encodeRow(y >= 0 && y < heightPx_ ? rowBytes(y) : nullptr, x0, n, in);
}

void Bitmap::decodeRow(const std::uint8_t* row, std::int32_t x0, std::int32_t n, std::int32_t* out) const {
  Clip c = row != nullptr ? clipRun(x0, n, widthPx_) : Clip{};
  fillOutside(out, n, c);
  if (c.count == 0) return;
  const Access a{palette_.get(), fields_};
#define DESTREAK_CALL(L) a.readRow<L>(row, x0 + c.skip, c.count, out + c.skip)
  DESTREAK_DISPATCH(layout_, DESTREAK_CALL)
#undef DESTREAK_CALL
}

void Bitmap::encodeRow(std::uint8_t* row, std::int32_t x0, std::int32_t n, const std::int32_t* in) const {
  Clip c = row != nullptr ? clipRun(x0, n, widthPx_) : Clip{};
  if (c.count == 0) return;
  const Access a{palette_.get(), fields_};
#define DESTREAK_CALL(L) a.writeRow<L>(row, x0 + c.skip, c.count, in + c.skip)
  DESTREAK_DISPATCH(layout_, DESTREAK_CALL)
#undef DESTREAK_CALL
}

void Bitmap::readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, std::int32_t* out) const {
  Clip c = x >= 0 && x < widthPx_ ? clipRun(y0, n, heightPx_) : Clip{};
  fillOutside(out, n, c);
  if (c.count == 0) return;
  const Access a{palette_.get(), fields_};
  const std::uint8_t* row = rowBytes(y0 + c.skip);
  const auto stride = static_cast<std::ptrdiff_t>(strideBytes_);
  const std::ptrdiff_t step = format_.topDown ? stride : -stride;
#define DESTREAK_CALL(L) a.readColumn<L>(row, step, x, c.count, out + c.skip)
  DESTREAK_DISPATCH(layout_, DESTREAK_CALL)
#undef DESTREAK_CALL
}

void Bitmap::writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const std::int32_t* in) {
  Clip c = x >= 0 && x < widthPx_ ? clipRun(y0, n, heightPx_) : Clip{};
  if (c.count == 0) return;
  const Access a{palette_.get(), fields_};
  std::uint8_t* row = rowBytes(y0 + c.skip);
  const auto stride = static_cast<std::ptrdiff_t>(strideBytes_);
  const std::ptrdiff_t step = format_.topDown ? stride : -stride;
#define DESTREAK_CALL(L) a.writeColumn<L>(row, step, x, c.count, in + c.skip)
  DESTREAK_DISPATCH(layout_, DESTREAK_CALL)
#undef DESTREAK_CALL
}

void Bitmap::prefetchRow(std::int32_t y, std::int32_t x0, std::int32_t n, bool forWrite) const noexcept {
  const Clip c = y >= 0 && y < heightPx_ ? clipRun(x0, n, widthPx_) : Clip{};
  if (c.count == 0) return;
  const std::uint64_t bits = format_.bitsPerPixel;
  const std::uint64_t first = (static_cast<std::uint64_t>(x0 + c.skip) * bits) / 8;
  const std::uint64_t last = (static_cast<std::uint64_t>(x0 + c.skip + c.count) * bits - 1) / 8;
  const std::uint8_t* row = rowBytes(y);
  // One request per 64-byte line, the line of the last byte included.
  constexpr std::uint64_t kLine = 64;
  const std::uint8_t* p = row + first;
  const std::uint8_t* end = row + last;
  if (forWrite) {
    for (; p <= end; p += kLine) __builtin_prefetch(p, 1);
    __builtin_prefetch(end, 1);
  } else {
    for (; p <= end; p += kLine) __builtin_prefetch(p, 0);
    __builtin_prefetch(end, 0);
  }
}

}  // namespace destreak
