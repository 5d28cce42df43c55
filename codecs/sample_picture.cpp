/*
 * Holds a deep picture's samples in one block and does the arithmetic that finds them. storedRow()
 * addresses rows as the file orders them, while origin() and the three strides describe the same
 * block in picture coordinates, and layout() packs them for the filter. The constructor does not
 * check the size, so the checks at the end must run on a header's values before a picture is made.
 */
#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "filter/plane_limit.h"
#include "platform/errors.h"
#include "platform/huge_pages.h"

namespace destreak {

// The block comes from malloc, so it must go back through free; unique_ptr's default delete[]
// would be undefined behaviour.
void SamplePicture::Free::operator()(std::byte* p) const noexcept { std::free(p); }

SamplePicture::SamplePicture(const SampleShape& shape) : shape_(shape) {
  // Each factor is widened before multiplying, since 50000 x 50000 already exceeds 32 bits. A 7000
  // x 5000 RGB picture has 105,000,000 samples, or 210,000,000 bytes at 16 bits.
  const std::size_t samples = static_cast<std::size_t>(shape.widthPx) * static_cast<std::size_t>(shape.heightPx) *
                              static_cast<std::size_t>(shape.channels);
  dataBytes_ = samples * destreak::sampleBytes(shape.kind);
  // malloc, not new[]: a fresh large block comes straight from the system,
  // already zero and untouched, so only the pages written cost anything.
  data_.reset(static_cast<std::byte*>(std::malloc(dataBytes_ > 0 ? dataBytes_ : 1)));
  // An empty picture asks for one byte, because malloc(0) may return null and would be taken here
  // for a failure.
  if (!data_) throw EOutOfMemory(Msg::OutOfMemory);
  adviseHugePages(data_.get(), dataBytes_);
}

std::size_t SamplePicture::rowSamples() const noexcept {
  return static_cast<std::size_t>(shape_.widthPx) * static_cast<std::size_t>(shape_.planar ? 1 : shape_.channels);
}

std::byte* SamplePicture::storedRow(std::int32_t plane, std::int32_t row) noexcept {
  const std::size_t rowBytes = rowSamples() * sampleBytes();
  // Planes follow one another, so with 5000 rows, row 10 of plane 2 is stored row 10010. Nothing
  // checks the range.
  return data_.get() + (static_cast<std::size_t>(plane) * static_cast<std::size_t>(shape_.heightPx) +
                        static_cast<std::size_t>(row)) * rowBytes;
}

const std::byte* SamplePicture::storedRow(std::int32_t plane, std::int32_t row) const noexcept {
  return const_cast<SamplePicture*>(this)->storedRow(plane, row);
}

std::ptrdiff_t SamplePicture::pixelStride() const noexcept { return shape_.planar ? 1 : shape_.channels; }

// Negative for a bottom-up picture, where the next row down is stored earlier; this must agree
// with the row origin() starts from.
std::ptrdiff_t SamplePicture::rowStride() const noexcept {
  const auto stride = static_cast<std::ptrdiff_t>(rowSamples());
  return shape_.bottomUp ? -stride : stride;
}

std::ptrdiff_t SamplePicture::planeStride() const noexcept {
  return shape_.planar ? static_cast<std::ptrdiff_t>(shape_.widthPx) * shape_.heightPx : 1;
}

std::byte* SamplePicture::origin() noexcept {
  // Without rows, the bottom-up case would ask for row -1.
  if (shape_.heightPx == 0) return data_.get();
  return storedRow(0, shape_.bottomUp ? shape_.heightPx - 1 : 0);
}

const std::byte* SamplePicture::origin() const noexcept { return const_cast<SamplePicture*>(this)->origin(); }

SampleLayout SamplePicture::layout() const noexcept {
  SampleLayout l;
  l.type = shape_.kind;
  l.widthPx = shape_.widthPx;
  l.heightPx = shape_.heightPx;
  l.channels = shape_.channels;
  l.levelChannels = shape_.colourChannels;
  l.pixelStride = pixelStride();
  l.rowStride = rowStride();
  l.planeStride = planeStride();
  l.scale = scale;
  l.zero = zero;
  l.hasBlank = hasBlank;
  l.blank = blank;
  return l;
}

// The metadata object is shared with the source, not cloned. A field added to SamplePicture must
// be copied here, and in headerOf() if the header carries it.
SamplePicture SamplePicture::sameForm() const {
  SamplePicture out(shape_);
  out.scale = scale;
  out.zero = zero;
  out.hasBlank = hasBlank;
  out.blank = blank;
  out.fullScale = fullScale;
  out.metadata = metadata;
  out.pixelScaleArcsec = pixelScaleArcsec;
  return out;
}

std::size_t SampleHeader::rowBytes() const noexcept {
  return static_cast<std::size_t>(shape.widthPx) * static_cast<std::size_t>(shape.planar ? 1 : shape.channels) *
         sampleBytes(shape.kind);
}

// Goes with the default swappedSampleBytes() of 0; a writer that overrides one must override both.
void SampleRowWriter::writeSwappedRows(std::int32_t, std::int32_t, std::int32_t, const std::byte*) {
  throw std::logic_error("writeSwappedRows: this writer stores samples in the machine's order");
}

SampleHeader headerOf(const SamplePicture& picture) {
  // Filled by position: scale, zero and fullScale are all doubles, so a changed order would still
  // compile.
  return {picture.shape(), picture.scale, picture.zero, picture.fullScale, picture.metadata, picture.hasBlank,
          picture.blank, picture.pixelScaleArcsec};
}

// The sample type is taken from `a`, so both pictures should have the same one. Zeros of opposite
// sign count as different.
bool sameSamples(const SamplePicture& a, const SamplePicture& b) {
  if (a.dataBytes() != b.dataBytes()) return false;
  if (std::memcmp(a.data(), b.data(), a.dataBytes()) == 0) return true;
  const SampleType kind = a.shape().kind;
  // Integers have no NaN, so for them any differing byte settles it.
  if (kind != SampleType::Float32 && kind != SampleType::Float64) return false;
  const std::size_t n = a.dataBytes() / a.sampleBytes();
  for (std::size_t i = 0; i < n; ++i) {
    const std::byte* x = a.data() + i * a.sampleBytes();
    const std::byte* y = b.data() + i * b.sampleBytes();
    if (std::memcmp(x, y, a.sampleBytes()) == 0) continue;
    double u = 0, v = 0;
    if (kind == SampleType::Float32) {
      float f = 0, g = 0;
      std::memcpy(&f, x, 4), std::memcpy(&g, y, 4);
      u = f, v = g;
    } else {
      std::memcpy(&u, x, 8), std::memcpy(&v, y, 8);
    }
    if (!(std::isnan(u) && std::isnan(v))) return false;
  }
  return true;
}

}  // namespace destreak

namespace destreak {

void checkSamplePictureSize(std::int64_t widthPx, std::int64_t heightPx, std::int64_t channels,
                            std::size_t sampleBytes, std::size_t maxPixelBytes) {
  filter::checkFitsPlanes(widthPx, heightPx);
  // The 64-bit product relies on the plane check above having bounded the sides. With the default
  // cap of SIZE_MAX this test cannot fail a picture.
  if (static_cast<std::size_t>(widthPx * heightPx * channels) * sampleBytes > maxPixelBytes) {
    throw filter::pictureTooLarge(widthPx, heightPx);
  }
}

void throwBandsTooLarge(std::int64_t widthPx, std::int64_t heightPx, double bandBytes) {
  // Rounded to the nearest million bytes: 2,600,000 gives 3.
  throw EPictureTooLarge(Msg::BandsTooLarge, {std::to_string(widthPx), std::to_string(heightPx),
                                              std::to_string(static_cast<long long>(bandBytes / 1e6 + 0.5))});
}

void checkStreamedPictureSize(std::int64_t widthPx, std::int64_t heightPx, std::int64_t channels,
                              std::size_t sampleBytes) {
  constexpr double kLeastBandRows = 64;
  // Worked out in double, so that a header's absurd sizes cannot wrap round to a small number. A
  // 16-bit RGB picture 7000 wide needs 7000 x 3 x 2 x 64 = 2,688,000 bytes.
  const double bandBytes = static_cast<double>(widthPx) * static_cast<double>(channels) *
                           static_cast<double>(sampleBytes) * kLeastBandRows;
  if (widthPx > INT32_MAX || heightPx > INT32_MAX || bandBytes > static_cast<double>(PTRDIFF_MAX / 4)) {
    throwBandsTooLarge(widthPx, heightPx, bandBytes);
  }
}

}  // namespace destreak
