#include "codecs/hcompress_stream.h"

#include <fitsio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace destreak {
namespace {

std::int64_t bigEndian32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

// The decoder sets bit b of a coefficient as the int 1 << b.
constexpr int kMaxBitPlanes = 31;

// The most bits one quadrant of nqx x nqy coefficients can take, for
// `planes` bit planes: each plane a 4-bit format code, then either the
// bitmap written directly (4 bits per 2 x 2 block) or its quadtree, at
// most one Huffman code of at most 6 bits per cell of each level (the
// levels halve the quadrant's sides, rounding up, down to one cell).
std::uint64_t quadrantBits(std::int64_t nqx, std::int64_t nqy, int planes) {
  if (planes == 0) return 0;
  const std::int64_t nqmax = std::max(nqx, nqy);
  int log2n = 0;
  while ((std::int64_t{1} << log2n) < nqmax) ++log2n;
  const std::uint64_t blocks = static_cast<std::uint64_t>((nqx + 1) / 2) * static_cast<std::uint64_t>((nqy + 1) / 2);
  std::uint64_t codes = 1;
  for (int level = 1; level <= log2n; ++level) {
    const std::int64_t side = std::int64_t{1} << level;
    codes += static_cast<std::uint64_t>((nqx + side - 1) / side) * static_cast<std::uint64_t>((nqy + side - 1) / side);
  }
  return static_cast<std::uint64_t>(planes) * (4 + std::max(4 * blocks, 6 * codes));
}

// CFITSIO's coder keeps its place in the stream in shared state.
std::mutex& coderTurn() {
  static std::mutex turn;
  return turn;
}

// CFITSIO's decoder on `stream`; false when it reports an error. `out`
// holds the decoded samples.
bool decodes(std::vector<std::uint8_t>& stream, std::size_t pixels, int bitpix, int smooth, std::vector<std::int64_t>& out) {
  // The decoder reports an error while it holds CFITSIO's lock, which its
  // start-up makes recursive; called before any file was opened, the lock
  // is still a plain one and the first error would wait on it for ever.
  static const int started = fits_init_cfitsio();
  (void)started;
  int nx = 0, ny = 0, scale = 0, status = 0;
  out.resize(pixels);
  const std::lock_guard<std::mutex> turn(coderTurn());
  if (bitpix == 32 || bitpix == 64) {
    static_assert(sizeof(LONGLONG) == sizeof(std::int64_t));
    fits_hdecompress64(stream.data(), smooth, reinterpret_cast<LONGLONG*>(out.data()), &nx, &ny, &scale, &status);
    // It decodes with 64-bit coefficients and leaves 32-bit samples, packed
    // at the buffer's start.
    if (bitpix == 32) {
      std::vector<std::int32_t> packed(pixels);
      std::memcpy(packed.data(), out.data(), pixels * sizeof(std::int32_t));
      std::copy(packed.begin(), packed.end(), out.begin());
    }
  } else {
    std::vector<int> a(pixels);
    fits_hdecompress(stream.data(), smooth, a.data(), &nx, &ny, &scale, &status);
    std::copy(a.begin(), a.end(), out.begin());
  }
  return status == 0;
}

// Why the stream must not reach the decoder, or nullptr; `decoded` is set
// when the check decoded it as it stands (without smoothing) into `first`.
const char* streamProblem(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int bitpix,
                          std::vector<std::int64_t>& first, bool& decoded) {
  decoded = false;
  if (size < kHcompressHeaderBytes || bytes[0] != 0xDD || bytes[1] != 0x99) return "an HCOMPRESS tile cut short";
  // The decoder clears and fills width x height pixels of a buffer sized
  // for the tile, whatever the stream says.
  const std::int64_t nx = bigEndian32(bytes + 2), ny = bigEndian32(bytes + 6);
  if (nx <= 0 || ny <= 0 || static_cast<std::uint64_t>(nx * ny) != pixels) return "an HCOMPRESS tile of another size";
  const std::size_t bound = hcompressReadBoundBytes(bytes);
  if (bound == 0) return "an HCOMPRESS tile of more bit planes than its decoder holds";
  if (size >= bound) return nullptr;  // no stream of this header reads further
  std::vector<std::uint8_t> padded(bytes, bytes + size);
  std::vector<std::int64_t> second;
  padded.resize(bound, 0x00);
  const bool zeros = decodes(padded, pixels, bitpix, 0, first);
  std::fill(padded.begin() + static_cast<std::ptrdiff_t>(size), padded.end(), 0xFF);
  const bool ones = decodes(padded, pixels, bitpix, 0, second);
  if (!zeros || !ones || first != second) return "an HCOMPRESS tile that runs past its bytes";
  decoded = true;
  return nullptr;
}

}  // namespace

std::size_t hcompressReadBoundBytes(const std::uint8_t* header) {
  const std::int64_t nx = bigEndian32(header + 2), ny = bigEndian32(header + 6);
  const int planes[3] = {header[22], header[23], header[24]};
  if (nx <= 0 || ny <= 0 || *std::max_element(planes, planes + 3) > kMaxBitPlanes) return 0;
  // A one-pixel picture has no fourth quadrant: the decoder would take
  // the logarithm of its size, 0, for any plane it is told of.
  if (nx == 1 && ny == 1 && planes[2] != 0) return 0;
  const std::int64_t nx2 = (nx + 1) / 2, ny2 = (ny + 1) / 2;
  // The four quadrants as the decoder reads them, then the end-of-planes
  // code, the sign bits (from the next whole byte, one per coefficient at
  // most) and the byte each bit read may fetch ahead.
  const std::uint64_t bits = quadrantBits(nx2, ny2, planes[0]) + quadrantBits(nx2, ny / 2, planes[1]) +
                             quadrantBits(nx / 2, ny2, planes[1]) + quadrantBits(nx / 2, ny / 2, planes[2]) + 4;
  const std::uint64_t signs = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
  return kHcompressHeaderBytes + static_cast<std::size_t>((bits + 7) / 8 + (signs + 7) / 8) + 8;
}

const char* hcompressTileProblem(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int bitpix) {
  std::vector<std::int64_t> first;
  bool decoded = false;
  return streamProblem(bytes, size, pixels, bitpix, first, decoded);
}

const char* hcompressDecodeTile(const std::uint8_t* bytes, std::size_t size, std::size_t pixels, int bitpix, int smooth,
                                std::vector<std::int64_t>& out) {
  bool decoded = false;
  if (const char* problem = streamProblem(bytes, size, pixels, bitpix, out, decoded)) return problem;
  if (decoded && smooth == 0) return nullptr;
  // The stream ends within its bytes: the decoder reads no further.
  std::vector<std::uint8_t> stream(bytes, bytes + size);
  if (!decodes(stream, pixels, bitpix, smooth, out)) return "an HCOMPRESS tile its decoder refuses";
  return nullptr;
}

bool hcompressEncodeTile(const std::vector<std::int64_t>& values, std::size_t width, std::size_t height, int bitpix,
                         std::vector<std::uint8_t>& out) {
  static const int started = fits_init_cfitsio();
  (void)started;
  // The coded quadtrees of noisy samples can outgrow the samples a little;
  // the stream is kept at its own length, not the scratch's.
  std::vector<std::uint8_t> scratch(values.size() * 8 + 1024);
  long bytes = static_cast<long>(scratch.size());
  int status = 0;
  // The stream's first size is the tile's rows, its second their length.
  const int nx = static_cast<int>(height), ny = static_cast<int>(width);
  // The coder transforms its samples in place: it is given copies.
  if (bitpix == 32) {
    std::vector<LONGLONG> a(values.begin(), values.end());
    const std::lock_guard<std::mutex> turn(coderTurn());
    fits_hcompress64(a.data(), nx, ny, 0, reinterpret_cast<char*>(scratch.data()), &bytes, &status);
  } else {
    std::vector<int> a(values.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int>(values[i]);
    const std::lock_guard<std::mutex> turn(coderTurn());
    fits_hcompress(a.data(), nx, ny, 0, reinterpret_cast<char*>(scratch.data()), &bytes, &status);
  }
  if (status != 0 || bytes < 0 || static_cast<std::size_t>(bytes) > scratch.size()) return false;
  out.assign(scratch.begin(), scratch.begin() + bytes);
  return true;
}

}  // namespace destreak
