#include "codecs/bmp_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/bmp_header.h"
#include "codecs/bmp_rle.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak {
namespace {

// Where the bytes come from: memory or an open file. Reads past the end are
// short, never an error; the caller decides what a short read means.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t sizeBytes() const = 0;
  // Copies up to n bytes from `offset` and returns how many it copied.
  virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t sizeBytes() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    n = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : file_(openRegularFile(path)) {}

  std::uint64_t sizeBytes() const override { return file_.sizeBytes(); }
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(file_.fd(), dst + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw EReadError(Msg::ReadError);
      if (got == 0) break;  // end of file (it may have shrunk meanwhile)
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  RegularFile file_;
};

// The form an RLE file is held in: 32 bits per pixel, uncompressed, no
// colour table; resolution kept.
PixelFormat decodedRleFormat(const PixelFormat& file) {
  PixelFormat f;
  f.header = HeaderKind::Info;
  f.bitsPerPixel = 32;
  f.compression = Compression::Rgb;
  f.xPelsPerMeter = file.xPelsPerMeter;
  f.yPelsPerMeter = file.yPelsPerMeter;
  return f;
}

// The headers' layout; nothing for an empty file.
std::optional<BmpLayout> readLayout(ByteSource& source, const BmpLimits& limits) {
  const std::uint64_t fileBytes = source.sizeBytes();
  if (fileBytes == 0) return std::nullopt;
  std::vector<std::uint8_t> prefix(std::min<std::uint64_t>(fileBytes, kBmpHeaderPrefixBytes));
  prefix.resize(source.readAt(0, prefix.data(), prefix.size()));
  if (prefix.empty()) return std::nullopt;  // emptied since we looked at its size
  return parseBmpHeaders(prefix, limits);
}

// Bytes of the file from the pixel data's offset to its end.
std::uint64_t pixelBytesHeld(const ByteSource& source, const BmpLayout& layout) {
  const std::uint64_t fileBytes = source.sizeBytes();
  return fileBytes > layout.pixelOffset ? fileBytes - layout.pixelOffset : 0;
}

// The runs end with their own end-of-picture code, so the image size field
// is not needed; what lies after them is ignored.
std::vector<std::uint8_t> readRuns(ByteSource& source, const BmpLayout& layout, const BmpLimits& limits) {
  std::vector<std::uint8_t> runs(static_cast<std::size_t>(std::min(pixelBytesHeld(source, layout), limits.maxPixelBytes)));
  runs.resize(source.readAt(layout.pixelOffset, runs.data(), runs.size()));
  return runs;
}

int rleBitsPerIndex(const BmpLayout& layout) { return layout.coding == BmpCoding::Rle4 ? 4 : 8; }

// An RLE file's pixels, decoded whole.
Bitmap decodeRle(ByteSource& source, const BmpLayout& layout, const BmpLimits& limits) {
  const std::vector<std::uint8_t> runs = readRuns(source, layout, limits);
  Bitmap bitmap(layout.widthPx, layout.heightPx, decodedRleFormat(layout.format));
  expandRle(runs, rleBitsPerIndex(layout), layout.format.palette, bitmap);
  return bitmap;
}

// The pixels of a file whose headers are read.
Bitmap readPixels(ByteSource& source, BmpLayout& layout, const BmpLimits& limits) {
  if (layout.coding != BmpCoding::Raw) return decodeRle(source, layout, limits);
  Bitmap bitmap(layout.widthPx, layout.heightPx, std::move(layout.format));
  // Missing bytes of a file cut short stay 0, as the bitmap starts zeroed.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bitmap.dataBytes(), pixelBytesHeld(source, layout)));
  if (n > 0) source.readAt(layout.pixelOffset, bitmap.data(), n);
  return bitmap;
}

Bitmap read(ByteSource& source, const BmpLimits& limits) {
  std::optional<BmpLayout> found = readLayout(source, limits);
  if (!found) return Bitmap();
  return readPixels(source, *found, limits);
}

}  // namespace

Bitmap readBmp(std::span<const std::uint8_t> bytes, const BmpLimits& limits) {
  MemorySource source(bytes);
  return read(source, limits);
}

Bitmap readBmpFile(const std::string& path, const BmpLimits& limits) { return BmpFile(path, limits).readBitmap(); }

struct BmpFile::State {
  State(const std::string& path, const BmpLimits& sizeLimits) : source(path), limits(sizeLimits) {
    BmpLimits sizeOnly = limits;
    sizeOnly.maxPixelBytes = UINT64_MAX;  // checked when the pixels are asked for
    layout = readLayout(source, sizeOnly);
  }
  // The pixel-memory check parseBmpHeaders makes last, made once the caller
  // has had the size.
  void checkPixelBytes() const {
    if (layout && bmpPixelBytes(*layout) > limits.maxPixelBytes) throwOutOfPictureMemory();
  }
  FileSource source;
  BmpLimits limits;
  std::optional<BmpLayout> layout;  // none for an empty file
};

BmpFile::BmpFile(const std::string& path, const BmpLimits& limits)
    : state_(std::make_unique<State>(path, limits)) {}
BmpFile::~BmpFile() = default;
BmpFile::BmpFile(BmpFile&&) noexcept = default;
BmpFile& BmpFile::operator=(BmpFile&&) noexcept = default;

std::int32_t BmpFile::widthPx() const noexcept { return state_->layout ? state_->layout->widthPx : 0; }
std::int32_t BmpFile::heightPx() const noexcept { return state_->layout ? state_->layout->heightPx : 0; }
bool BmpFile::decodedWhole() const noexcept { return state_->layout && state_->layout->coding != BmpCoding::Raw; }

Bitmap BmpFile::readBitmap() && {
  State& s = *state_;
  s.checkPixelBytes();
  if (!s.layout) return Bitmap();
  return readPixels(s.source, *s.layout, s.limits);
}

struct BmpFileReader::State {
  explicit State(BmpFile&& opened) : file(std::move(opened)) {}
  BmpFile file;
  std::int32_t widthPx = 0, heightPx = 0;
  std::uint64_t pixelOffset = 0, availableBytes = 0;  // the raw pixel bytes the file holds
  Bitmap decoded;    // an RLE file's pixels
  Bitmap rowFormat;  // widthPx x 1
};

BmpFileReader::BmpFileReader(const std::string& path, const BmpLimits& limits)
    : BmpFileReader(BmpFile(path, limits)) {}

BmpFileReader::BmpFileReader(BmpFile&& opened) : state_(std::make_unique<State>(std::move(opened))) {
  State& s = *state_;
  BmpFile::State& file = *s.file.state_;
  if (!file.layout) return;
  BmpLayout& layout = *file.layout;
  // Raw rows are read a few bands at a time, so the picture's size is no
  // measure of the memory they take (a row is at most a few megabytes under
  // the dimension limit); an RLE picture is decoded whole, and is held to
  // the whole read's limit.
  if (layout.coding != BmpCoding::Raw) file.checkPixelBytes();
  if (layout.coding == BmpCoding::Raw) {
    s.availableBytes = pixelBytesHeld(file.source, layout);
    s.pixelOffset = layout.pixelOffset;
    s.rowFormat = Bitmap(layout.widthPx, 1, std::move(layout.format));
  } else {
    s.decoded = decodeRle(file.source, layout, file.limits);
    s.rowFormat = Bitmap(layout.widthPx, 1, s.decoded.format());
  }
  s.widthPx = layout.widthPx;
  s.heightPx = layout.heightPx;
}

BmpFileReader::~BmpFileReader() = default;

std::int32_t BmpFileReader::widthPx() const noexcept { return state_->widthPx; }
std::int32_t BmpFileReader::heightPx() const noexcept { return state_->heightPx; }
const Bitmap& BmpFileReader::rowFormat() const noexcept { return state_->rowFormat; }

void BmpFileReader::readRows(std::int32_t first, std::int32_t count, std::uint8_t* out) const {
  State& s = *state_;
  const std::size_t stride = s.rowFormat.strideBytes();
  const std::size_t offset = stride * static_cast<std::size_t>(first);
  const std::size_t bytes = stride * static_cast<std::size_t>(count);
  if (!s.decoded.empty()) {
    std::memcpy(out, s.decoded.data() + offset, bytes);
    return;
  }
  const std::size_t held =
      offset < s.availableBytes ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes, s.availableBytes - offset)) : 0;
  // A file that shrank since it was opened leaves the rest 0 too.
  const std::size_t got = held > 0 ? s.file.state_->source.readAt(s.pixelOffset + offset, out, held) : 0;
  std::memset(out + got, 0, bytes - got);
}

BmpSample readBmpFileSample(const std::string& path, std::int32_t boxWidthPx, std::int32_t boxHeightPx,
                            const BmpLimits& limits) {
  FileSource source(path);
  BmpLimits sizeOnly = limits;
  sizeOnly.maxPixelBytes = UINT64_MAX;  // the picture itself is never held
  const std::optional<BmpLayout> layout = readLayout(source, sizeOnly);
  BmpSample out;
  if (!layout) return out;
  const std::int64_t w = layout->widthPx, h = layout->heightPx;
  std::int64_t sw = w, sh = h;
  if (w > boxWidthPx || h > boxHeightPx) {
    // The larger of the two reductions that fit, aspect kept.
    sw = std::int64_t{boxHeightPx} * w / h;
    sh = boxHeightPx;
    if (sw > boxWidthPx) {
      sw = boxWidthPx;
      sh = std::int64_t{boxWidthPx} * h / w;
    }
  }
  const SampleGrid grid{layout->widthPx, layout->heightPx, static_cast<std::int32_t>(std::max<std::int64_t>(sw, 1)),
                        static_cast<std::int32_t>(std::max<std::int64_t>(sh, 1))};
  out.widthPx = grid.widthPx;
  out.heightPx = grid.heightPx;
  out.sampleWidthPx = grid.sampleWidthPx;
  out.sampleHeightPx = grid.sampleHeightPx;
  out.words.assign(std::size_t(grid.sampleWidthPx) * std::size_t(grid.sampleHeightPx), 0);

  if (layout->coding != BmpCoding::Raw) {
    expandRleSample(readRuns(source, *layout, limits), rleBitsPerIndex(*layout), layout->format.palette, grid,
                    out.words.data());
    return out;
  }
  // One stored row at a time, decoded by a one-row bitmap of the file's own
  // format; the bytes a short file lacks read as 0, as on loading.
  const std::uint64_t fileBytes = source.sizeBytes();
  PixelFormat rowFormat = layout->format;
  rowFormat.topDown = false;
  Bitmap row(grid.widthPx, 1, std::move(rowFormat));
  const std::uint64_t stride = row.strideBytes();
  for (std::int32_t sy = 0; sy < grid.sampleHeightPx; ++sy) {
    const std::int64_t y = std::int64_t{sy} * h / grid.sampleHeightPx;
    const std::int64_t stored = layout->format.topDown ? y : h - 1 - y;
    const std::uint64_t at = layout->pixelOffset + static_cast<std::uint64_t>(stored) * stride;
    std::memset(row.data(), 0, stride);
    if (at < fileBytes) source.readAt(at, row.data(), static_cast<std::size_t>(stride));
    std::int32_t* line = out.words.data() + std::size_t(sy) * std::size_t(grid.sampleWidthPx);
    for (std::int32_t sx = 0; sx < grid.sampleWidthPx; ++sx) {
      line[sx] = row.pixel(static_cast<std::int32_t>(std::int64_t{sx} * w / grid.sampleWidthPx), 0);
    }
  }
  return out;
}

BmpSize peekBmpFileSize(const std::string& path, const BmpLimits& limits) {
  const BmpFile file(path, limits);  // nothing is allocated here
  return {file.widthPx(), file.heightPx()};
}

}  // namespace destreak
