// A deep picture as a TIFF, PNG or FITS file holds it: W x H pixels of
// `channels` samples of one type, in the file's own layout (interleaved or
// one plane per channel, rows top-down or bottom-up), plus what its codec
// needs to write it back in the same form. The samples are kept exactly as
// stored: FITS values are scaled to physical ones by `scale` and `zero`
// (BSCALE, BZERO), never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/cfa_pattern.h"
#include "model/sample_view.h"

namespace destreak {

// The codec's own description of a file (tags, chunks, header cards).
struct FormatMetadata {
  virtual ~FormatMetadata() = default;
};

struct SampleShape {
  SampleType kind = SampleType::UInt8;
  std::int32_t widthPx = 0, heightPx = 0;
  std::int32_t channels = 1;       // grey 1, grey+alpha 2, RGB 3, RGBA 4
  std::int32_t colourChannels = 1; // 1 or 3; the rest is alpha
  bool planar = false;             // one plane per channel instead of interleaved
  bool bottomUp = false;           // the first stored row is the picture's bottom row
  // A raw colour frame's mosaic (grey samples, one colour each); none for
  // every other picture.
  CfaPattern cfa;
};

class SamplePicture {
 public:
  SamplePicture() = default;
  // Storage for the shape, uninitialised. Throws EOutOfMemory when it cannot
  // be had; the caller has checked the size against the limits before.
  explicit SamplePicture(const SampleShape& shape);
  SamplePicture(SamplePicture&&) noexcept = default;
  SamplePicture& operator=(SamplePicture&&) noexcept = default;
  // 210 MB for a 7000 x 5000 16-bit RGB picture: no implicit copies.
  SamplePicture(const SamplePicture&) = delete;
  SamplePicture& operator=(const SamplePicture&) = delete;

  const SampleShape& shape() const noexcept { return shape_; }
  std::size_t sampleBytes() const noexcept { return destreak::sampleBytes(shape_.kind); }
  // Samples of one stored row of one plane (of every channel when interleaved).
  std::size_t rowSamples() const noexcept;
  std::size_t dataBytes() const noexcept { return dataBytes_; }

  // Storage in file order: stored row 0 first (plane 0 first when planar).
  std::byte* data() noexcept { return data_.get(); }
  const std::byte* data() const noexcept { return data_.get(); }
  // Stored row r of plane p (p = 0 when interleaved).
  std::byte* storedRow(std::int32_t plane, std::int32_t row) noexcept;
  const std::byte* storedRow(std::int32_t plane, std::int32_t row) const noexcept;

  // Channel 0 of pixel (0, 0) (x right, y down) and the strides, in samples,
  // from one pixel, row and channel to the next in picture coordinates.
  const std::byte* origin() const noexcept;
  std::byte* origin() noexcept;
  std::ptrdiff_t pixelStride() const noexcept;
  std::ptrdiff_t rowStride() const noexcept;
  std::ptrdiff_t planeStride() const noexcept;
  // The picture as the model's typed samples, for the filter and the star
  // tools.
  SampleLayout layout() const noexcept;
  ConstSamples samples() const noexcept { return {layout(), origin()}; }
  Samples samples() noexcept { return {layout(), origin()}; }

  // Physical value = scale * stored + zero.
  double scale = 1, zero = 0;
  // The physical value of full scale (white, or a saturated sensor): the
  // format's maximum for integers, or the header's saturation level (FITS
  // DATAMAX) when lower; 0 for floats without one, whose range is the
  // picture's own.
  double fullScale = 0;
  std::shared_ptr<const FormatMetadata> metadata;
  // An integer picture's missing-value mark, as stored (SampleLayout::blank).
  bool hasBlank = false;
  std::int64_t blank = 0;
  // The sky a pixel spans, in arcseconds, from the header's focal length
  // and pixel size (FITS FOCALLEN and XPIXSZ or PIXSIZE1); 0 when unknown.
  double pixelScaleArcsec = 0;

  // A picture of the same shape, scaling and metadata, its samples
  // uninitialised: what a pass writes its result into.
  SamplePicture sameForm() const;

 private:
  struct Free {
    void operator()(std::byte* p) const noexcept;
  };
  SampleShape shape_;
  std::size_t dataBytes_ = 0;
  std::unique_ptr<std::byte[], Free> data_;
};

// Whether two pictures hold the same samples: bit for bit, except that any
// NaN equals any NaN (a writer may store a float's missing value with a NaN
// of its own). Shapes are not compared.
bool sameSamples(const SamplePicture& a, const SamplePicture& b);

}  // namespace destreak

namespace destreak {

// Throws EPictureTooLarge for a size that does not fit the planes
// (filter/plane_limit.h: destreak-cli filters no larger picture in any
// format), or for a shape whose samples would take more than maxPixelBytes
// (the fuzz targets' cap); codecs call it with the header's values before
// they take any pixel memory.
void checkSamplePictureSize(std::int64_t widthPx, std::int64_t heightPx, std::int64_t channels = 1,
                            std::size_t sampleBytes = 1, std::size_t maxPixelBytes = SIZE_MAX);

// Which limit a header is checked against: the planes' (a whole picture in
// memory), or only what a streamed run's rows need.
enum class SizeLimit { Planes, Rows };

// The streamed run's check: a side must fit the picture model's 32 bits,
// and a band of 64 rows (the least a run holds) must fit the address space.
// Throws EPictureTooLarge (BandsTooLarge).
void checkStreamedPictureSize(std::int64_t widthPx, std::int64_t heightPx, std::int64_t channels,
                              std::size_t sampleBytes);

// Throws EPictureTooLarge (BandsTooLarge) naming the picture and the bytes
// its bands need.
[[noreturn]] void throwBandsTooLarge(std::int64_t widthPx, std::int64_t heightPx, double bandBytes);

}  // namespace destreak
