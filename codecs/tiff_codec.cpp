#include "codecs/tiff_codec.h"

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codecs/cfa_header.h"
#include "codecs/tiff_exif.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// What the writer needs to give the result the source's form.
struct TiffMetadata : FormatMetadata {
  bool bigEndian = false, bigTiff = false;
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, bitsPerSample = 8;
  // Unsigned 32-bit samples are held as signed ones with the top bit turned
  // over and 2^31 added back as the zero (as FITS stores them), so the
  // picture model's Int32 orders and gives their values exactly.
  bool unsigned32 = false;
  std::optional<std::uint16_t> extraSample;  // EXTRASAMPLE_* of the alpha sample
  bool tiled = false;
  std::uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
  std::optional<float> xResolution, yResolution, xPosition, yPosition;
  std::optional<std::uint16_t> resolutionUnit;
  std::vector<std::pair<ttag_t, std::string>> texts;
  std::vector<std::pair<ttag_t, std::vector<std::uint8_t>>> blobs;  // ICC, XMP, Photoshop
  std::optional<std::vector<std::uint32_t>> iptc;
  // Tags written only when the source had them, so that the result's
  // directory lists what the source's did.
  bool hasSampleFormat = false, hasOrientation = false, hasPlanarConfig = false;
  std::optional<std::uint16_t> fillOrder, minSampleValue, maxSampleValue;
  // SMinSampleValue and SMaxSampleValue: the sample range in the samples'
  // own type (one value for all samples, as libtiff holds them).
  std::optional<double> sMinSampleValue, sMaxSampleValue;
  std::optional<std::uint32_t> subfileType;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pageNumber;
  std::vector<std::pair<ttag_t, std::vector<float>>> floatArrays;  // white point, primaries, reference black/white
  // A raw colour frame's TIFF/EP CFARepeatPatternDim (rows, columns) and
  // CFAPattern, written back as read.
  std::optional<std::array<std::uint16_t, 2>> cfaRepeatPatternDim;
  std::vector<std::uint8_t> cfaPattern;
  std::vector<std::uint8_t> cfaPlaneColour;  // DNG's CFAPlaneColor and CFALayout
  std::optional<std::uint16_t> cfaLayout;
  TiffSubDirectories subDirectories;  // EXIF and GPS
};

// Float-array tags and their lengths.
constexpr std::pair<ttag_t, int> kFloatArrayTags[] = {
    {TIFFTAG_WHITEPOINT, 2}, {TIFFTAG_PRIMARYCHROMATICITIES, 6}, {TIFFTAG_REFERENCEBLACKWHITE, 6}};

constexpr ttag_t kTextTags[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                                TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT};
constexpr ttag_t kBlobTags[] = {TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP};

// libtiff reports through handlers; ours keep the first error for the
// message and drop warnings (unknown tags and the like), so that nothing
// is ever printed.
struct Diagnostics {
  std::string firstError;
};

int onError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* d = static_cast<Diagnostics*>(user);
  if (d && d->firstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    d->firstError = module && *module ? std::string(module) + ": " + text : text;
  }
  return 1;  // handled: the global handler is not called
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> quietOptions(Diagnostics& d, std::size_t maxPixelBytes = SIZE_MAX) {
  // The process-wide handlers print to stderr; any path that reaches them
  // instead of ours must stay silent too.
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) throw EOutOfMemory(Msg::OutOfMemory);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &d);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &d);
  // libtiff's own buffers (a compressed strip, a directory's arrays) follow
  // what the file claims; none needs more than a few times the picture.
  const std::size_t cap = maxPixelBytes == SIZE_MAX ? std::size_t{1} << 30 : 4 * maxPixelBytes + (1 << 20);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(cap));
  return options;
}

struct TiffCloser {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A file held in memory, for reading bytes and for writing the result; or
// the result streamed to disk. libtiff appends the strips and the directory
// and then goes back once to the header for the directory's offset, so
// appending and rewriting what is already there is all a file needs.
struct MemoryFile {
  const std::uint8_t* bytes = nullptr;  // reading
  int fd = -1;                          // or reading a file at our own offset (pread)
  ByteBuffer* out = nullptr;            // writing into memory
  AtomicFile* file = nullptr;           // writing to disk
  std::size_t size = 0, pos = 0;
  std::size_t flushedAt = 0;
  std::exception_ptr failure;           // what the file threw, rethrown once libtiff returns
};

// Bytes handed to the disk between two flush starts, so that the final
// flush finds little left to wait for.
constexpr std::size_t kFlushStepBytes = std::size_t{32} << 20;

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->fd >= 0 && n >= 0) {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t got = ::pread(f->fd, static_cast<std::uint8_t*>(buf) + done, static_cast<std::size_t>(n) - done,
                                  static_cast<off_t>(f->pos + done));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    f->pos += done;
    return static_cast<tmsize_t>(done);
  }
  if (!f->bytes || n < 0) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(n), f->pos < f->size ? f->size - f->pos : 0);
  std::memcpy(buf, f->bytes + f->pos, count);
  f->pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n < 0 || f->failure) return -1;
  const auto count = static_cast<std::size_t>(n);
  try {
    if (f->out) {
      f->out->writeAt(f->pos, buf, count);
      f->size = f->out->size();
    } else if (f->file && f->pos >= f->size) {
      // libtiff starts tag data and directories on even offsets; the gap
      // it leaves is a byte of padding.
      static const std::uint8_t kZeros[16] = {};
      while (f->size < f->pos) {
        const std::size_t gap = std::min<std::size_t>(sizeof kZeros, f->pos - f->size);
        f->file->write(kZeros, gap);
        f->size += gap;
      }
      f->file->write(buf, count);
      f->size += count;
      if (f->size - f->flushedAt >= kFlushStepBytes) {
        f->file->startFlush();
        f->flushedAt = f->size;
      }
    } else if (f->file && f->pos + count <= f->size) {
      f->file->rewrite(f->pos, buf, count);
    } else {
      return -1;
    }
  } catch (...) {
    f->failure = std::current_exception();
    return -1;
  }
  f->pos += count;
  return n;
}

toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::size_t size = f->size;
  std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : size;
  const std::uint64_t target = base + off;
  if ((f->bytes || f->fd >= 0) && target > f->size) return static_cast<toff_t>(-1);
  f->pos = static_cast<std::size_t>(target);
  return target;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

[[noreturn]] void damaged(const std::string& name, const Diagnostics& d, const char* fallback) {
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "TIFF", d.firstError.empty() ? fallback : d.firstError});
}

[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
  throw EInvalidGraphic(Msg::PictureUnsupported, {name, "TIFF", what});
}

// The mosaic of a raw colour frame: the CFA photometric interpretation
// (32803), or grey samples with TIFF/EP's pattern tags (DNG's plane colours
// and layout with them) or with a camera's EXIF CFAPattern. The EXIF one
// describes the sensor: on an RGB picture it is only a note, not a
// mosaic. The pattern starts at the first stored pixel, whatever the
// orientation.
CfaPattern readCfa(TIFF* tif, const std::string& name, std::uint16_t photometric, const SampleShape& shape,
                   TiffMetadata& meta) {
  std::uint16_t* dims = nullptr;
  std::uint16_t count = 0;
  std::uint8_t* colours = nullptr;
  if (TIFFGetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, &dims) && dims) meta.cfaRepeatPatternDim = {dims[0], dims[1]};
  if (TIFFGetField(tif, TIFFTAG_CFAPATTERN, &count, &colours) && colours) meta.cfaPattern.assign(colours, colours + count);
  if (TIFFGetField(tif, TIFFTAG_CFAPLANECOLOR, &count, &colours) && colours) {
    meta.cfaPlaneColour.assign(colours, colours + count);
  }
  std::uint16_t layout = 1;
  if (TIFFGetField(tif, TIFFTAG_CFALAYOUT, &layout)) meta.cfaLayout = layout;
  constexpr std::uint16_t kExifCfaPattern = 41730;
  const TiffRawEntry* exif = meta.subDirectories.exifEntry(kExifCfaPattern);
  const bool tags = meta.cfaRepeatPatternDim || !meta.cfaPattern.empty();
  if (photometric != PHOTOMETRIC_CFA && !tags && !(exif && shape.channels == 1)) return {};
  CfaPlacement placement;
  placement.bottomUp = shape.bottomUp;
  placement.heightPx = shape.heightPx;
  CfaPattern pattern;
  if (!tags && exif) {
    pattern = exifCfaPatternOf(exif->value, meta.subDirectories.layout.bigEndian, placement, name);
  } else {
    const std::array<std::uint16_t, 2> dim = meta.cfaRepeatPatternDim.value_or(std::array<std::uint16_t, 2>{0, 0});
    pattern = dngCfaPatternOf(dim[0], dim[1], meta.cfaPattern, meta.cfaPlaneColour, meta.cfaLayout.value_or(1),
                              placement, name);
  }
  if (shape.channels != 1) unsupported(name, "a filter pattern on " + std::to_string(shape.channels) + " samples per pixel");
  return pattern;
}

// The header of an open file: its shape and form, checked before any pixel
// memory is taken; the size against the planes' limit unless `limit` is
// SizeLimit::Rows.
SampleHeader readHeader(TIFF* tif, const std::string& name, const Diagnostics& d, std::size_t maxPixelBytes,
                        SizeLimit limit) {
  auto meta = std::make_shared<TiffMetadata>();
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    damaged(name, d, "no picture size");
  }
  std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) damaged(name, d, "no photometric interpretation");
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &meta->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &meta->orientation);

  SampleShape shape;
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_CFA) {
    shape.colourChannels = 1;
  } else if (photometric == PHOTOMETRIC_RGB) {
    shape.colourChannels = 3;
  } else {
    unsupported(name, "photometric interpretation " + std::to_string(photometric) +
                          " (only grey with black at 0, and RGB, are read)");
  }
  if (bps == 8 && format == SAMPLEFORMAT_UINT) {
    shape.kind = SampleType::UInt8;
  } else if (bps == 16 && format == SAMPLEFORMAT_UINT) {
    shape.kind = SampleType::UInt16;
  } else if (bps == 32 && format == SAMPLEFORMAT_IEEEFP) {
    shape.kind = SampleType::Float32;
  } else if (bps == 64 && format == SAMPLEFORMAT_IEEEFP) {
    shape.kind = SampleType::Float64;
  } else if (bps == 32 && (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_UINT)) {
    shape.kind = SampleType::Int32;
    meta->unsigned32 = format == SAMPLEFORMAT_UINT;
  } else {
    unsupported(name, std::to_string(bps) + "-bit " +
                          (format == SAMPLEFORMAT_IEEEFP ? "float" : format == SAMPLEFORMAT_INT ? "signed" : "unsigned") +
                          " samples");
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (spp != shape.colourChannels + extraCount || extraCount > 1) {
    unsupported(name, std::to_string(spp) + " samples per pixel");
  }
  if (extraCount == 1) meta->extraSample = extraTypes[0];
  switch (meta->compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: break;
    case COMPRESSION_ZSTD:
      // Debian's libtiff has it; a build without it could not write it back.
      if (TIFFIsCODECConfigured(COMPRESSION_ZSTD)) break;
      [[fallthrough]];
    default: unsupported(name, "compression " + std::to_string(meta->compression));
  }
  if (meta->orientation != ORIENTATION_TOPLEFT && meta->orientation != ORIENTATION_BOTLEFT) {
    unsupported(name, "orientation " + std::to_string(meta->orientation));
  }
  if (!TIFFLastDirectory(tif)) unsupported(name, "more than one picture");
  if (width == 0 || height == 0) damaged(name, d, "a picture of no pixels");
  if (limit == SizeLimit::Planes) {
    checkSamplePictureSize(width, height, spp, sampleBytes(shape.kind), maxPixelBytes);
  } else {
    checkStreamedPictureSize(width, height, spp, sampleBytes(shape.kind));
  }

  shape.widthPx = static_cast<std::int32_t>(width);
  shape.heightPx = static_cast<std::int32_t>(height);
  shape.channels = spp;
  shape.planar = planar == PLANARCONFIG_SEPARATE && spp > 1;
  shape.bottomUp = meta->orientation == ORIENTATION_BOTLEFT;
  // Read before the pattern, which a camera may give in the EXIF directory.
  readTiffSubDirectories(tif, meta->subDirectories);
  shape.cfa = readCfa(tif, name, photometric, shape, *meta);
  meta->photometric = photometric;
  meta->sampleFormat = format;
  meta->bitsPerSample = bps;
  meta->bigEndian = TIFFIsBigEndian(tif) != 0;
  meta->bigTiff = TIFFIsBigTIFF(tif) != 0;
  if (meta->compression != COMPRESSION_NONE && meta->compression != COMPRESSION_PACKBITS) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &meta->predictor);
  }

  SampleHeader header;
  header.shape = shape;
  const std::size_t rowBytes = header.rowBytes();
  const std::size_t dataBytes = rowBytes * height * static_cast<std::size_t>(shape.planar ? shape.channels : 1);
  meta->tiled = TIFFIsTiled(tif) != 0;
  if (meta->tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &meta->tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &meta->tileLength);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    if (meta->tileWidth == 0 || meta->tileLength == 0 || tileBytes <= 0) damaged(name, d, "bad tile size");
    const std::size_t pixelBytes = rowBytes / static_cast<std::size_t>(shape.widthPx);
    const std::size_t tileRowBytes = pixelBytes * meta->tileWidth;
    if (static_cast<std::size_t>(tileBytes) < tileRowBytes * meta->tileLength) damaged(name, d, "bad tile size");
    // A tile is decoded whole; one far larger than the picture is a lie.
    if (static_cast<std::size_t>(tileBytes) > 4 * dataBytes + (1 << 20)) damaged(name, d, "bad tile size");
  } else {
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    meta->rowsPerStrip = rowsPerStrip;
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != rowBytes) damaged(name, d, "bad row size");
  }
  if (shape.kind == SampleType::Int32) {
    header.zero = meta->unsigned32 ? 2147483648.0 : 0;
    header.fullScale = meta->unsigned32 ? 4294967295.0 : 2147483647.0;
  } else if (shape.kind != SampleType::Float32 && shape.kind != SampleType::Float64) {
    header.fullScale = bps == 8 ? 255 : 65535;
  }
  header.metadata = meta;
  return header;
}

// The descriptive tags, kept for the write.
void readDescriptiveTags(TIFF* tif, TiffMetadata& meta) {
  std::uint16_t u16 = 0, u16b = 0;
  meta.hasSampleFormat = TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &u16) != 0;
  meta.hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &u16) != 0;
  meta.hasPlanarConfig = TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &u16) != 0;
  if (TIFFGetField(tif, TIFFTAG_FILLORDER, &u16)) meta.fillOrder = u16;
  if (TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &u16)) meta.minSampleValue = u16;
  double range = 0;
  if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &range)) meta.sMinSampleValue = range;
  if (TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &range)) meta.sMaxSampleValue = range;
  if (TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &u16)) meta.maxSampleValue = u16;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &u16, &u16b)) meta.pageNumber = std::pair{u16, u16b};
  std::uint32_t u32 = 0;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &u32)) meta.subfileType = u32;
  for (auto [tag, length] : kFloatArrayTags) {
    float* values = nullptr;
    if (TIFFGetField(tif, tag, &values) && values) meta.floatArrays.emplace_back(tag, std::vector<float>(values, values + length));
  }
  float f = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f)) meta.xResolution = f;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f)) meta.yResolution = f;
  if (TIFFGetField(tif, TIFFTAG_XPOSITION, &f)) meta.xPosition = f;
  if (TIFFGetField(tif, TIFFTAG_YPOSITION, &f)) meta.yPosition = f;
  std::uint16_t unit = 0;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) meta.resolutionUnit = unit;
  for (ttag_t tag : kTextTags) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) meta.texts.emplace_back(tag, text);
  }
  for (ttag_t tag : kBlobTags) {
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    if (TIFFGetField(tif, tag, &count, &bytes) && bytes) meta.blobs.emplace_back(tag, std::vector<std::uint8_t>(bytes, bytes + count));
  }
  std::uint32_t iptcCount = 0;
  const std::uint32_t* iptc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &iptcCount, &iptc) && iptc) {
    meta.iptc = std::vector<std::uint32_t>(iptc, iptc + iptcCount);
  }
}

// The sky's arcseconds a pixel from the camera's EXIF: the focal length
// (mm) and the sensor's pixels per FocalPlaneResolutionUnit (EXIF 2.3:
// 2 inch, the default, 3 cm; 4 mm and 5 um as DNG writes them). 0 when a
// value is missing or makes no sense.
double exifPixelScaleArcsec(const TiffSubDirectories& dirs) {
  const std::optional<double> focalMm = tiffEntryNumber(dirs.exif, EXIFTAG_FOCALLENGTH, dirs.layout);
  const std::optional<double> perUnit = tiffEntryNumber(dirs.exif, EXIFTAG_FOCALPLANEXRESOLUTION, dirs.layout);
  const double unit = tiffEntryNumber(dirs.exif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, dirs.layout).value_or(2);
  const double unitMm = unit == 2 ? 25.4 : unit == 3 ? 10 : unit == 4 ? 1 : unit == 5 ? 0.001 : 0;
  if (!focalMm || !perUnit || !(*focalMm > 0) || !(*perUnit > 0) || unitMm == 0) return 0;
  const double pixelMm = unitMm / *perUnit;
  const double scale = 206264.806 * pixelMm / *focalMm;
  return std::isfinite(scale) ? scale : 0;
}

// Rows [row, row + count) cut where chunks (strips, rows of tiles) of
// `chunkRows` rows meet: fn(chunk, its first row, its rows, the part's
// first row, the part's rows) for each part in order.
template <class Fn>
void eachChunkPart(std::int32_t row, std::int32_t count, std::uint32_t chunkRows, std::uint32_t height, const Fn& fn) {
  auto r = static_cast<std::uint32_t>(row);
  for (auto left = static_cast<std::uint32_t>(count); left > 0;) {
    const std::uint32_t chunk = r / chunkRows, first = chunk * chunkRows;
    const std::uint32_t rows = std::min(chunkRows, height - first);
    const std::uint32_t take = std::min(left, first + rows - r);
    fn(chunk, first, rows, r, take);
    r += take;
    left -= take;
  }
}

// Turns over the top bit of each 32-bit sample, in the host's order: an
// unsigned sample to the signed one it is held as, and back (see
// TiffMetadata::unsigned32).
void turnTopBits(std::byte* samples, std::size_t bytes) {
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, samples + i, 4);
    v ^= 0x80000000u;
    std::memcpy(samples + i, &v, 4);
  }
}

// Where the picture's bytes are, so that workers can open the file again,
// each on a handle of its own: a file read at each handle's own offset, or
// bytes in memory.
struct TiffSource {
  int fd = -1;
  const std::uint8_t* bytes = nullptr;
  std::size_t sizeBytes = 0;
  std::size_t maxPixelBytes = SIZE_MAX;
};

// The rows of an open file, decoded a strip or a row of tiles (a chunk) at
// a time; a chunk asked for whole is decoded straight into the caller's
// rows. Compressed chunks are independent, so several are decoded at once on
// the workers, each worker on a handle of its own opened on the same source.
// A chunk whose decoding there reported anything at all is decoded again on
// the file's own handle, in order, so that a damaged file fails with the
// message and at the chunk it always did.
class ChunkReader {
 public:
  ChunkReader(TIFF* tif, const SampleHeader& header, const std::string& name, const Diagnostics& d,
              const TiffSource& source)
      : tif_(tif), meta_(static_cast<const TiffMetadata&>(*header.metadata)), name_(name), d_(d), source_(source),
        width_(static_cast<std::uint32_t>(header.shape.widthPx)), height_(static_cast<std::uint32_t>(header.shape.heightPx)),
        rowBytes_(header.rowBytes()), pixelBytes_(rowBytes_ / width_),
        chunkRows_(meta_.tiled ? meta_.tileLength : meta_.rowsPerStrip) {}

  void read(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) {
    readStored(plane, row, count, out);
    if (meta_.unsigned32) turnTopBits(out, static_cast<std::size_t>(count) * rowBytes_);
  }

 private:
  // A chunk to decode and where its rows go.
  struct Task {
    std::uint32_t chunk;
    std::byte* to;
    bool done = false;
  };
  // A worker's own handle on the source.
  struct Worker {
    Diagnostics d;
    MemoryFile file;
    TiffHandle tif;
    std::vector<std::uint8_t> tile;
    bool refused = false;
  };

  void readStored(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) {
    struct Part {
      std::uint32_t chunk, first, rows, r, take;
      std::byte* out;
    };
    std::vector<Part> parts;
    eachChunkPart(row, count, chunkRows_, height_,
                  [&](std::uint32_t chunk, std::uint32_t first, std::uint32_t rows, std::uint32_t r, std::uint32_t take) {
                    parts.push_back({chunk, first, rows, r, take, out});
                    out += static_cast<std::size_t>(take) * rowBytes_;
                  });
    // A chunk read in part goes through a buffer: the last such one through
    // the cache, which the next call (the next band) starts in; a first one
    // that is not cached through a spare.
    std::vector<Task> tasks;
    std::vector<std::pair<const Part*, const std::uint8_t*>> copies;
    std::optional<std::uint32_t> cacheChunk;
    for (const Part& part : parts) {
      if (part.r == part.first && part.take == part.rows) {
        tasks.push_back({part.chunk, part.out});
        continue;
      }
      const std::size_t skip = static_cast<std::size_t>(part.r - part.first) * rowBytes_;
      if (&part == &parts.front() && cachedPlane_ == plane && cachedChunk_ == part.chunk) {
        std::memcpy(part.out, cache_.data() + skip, part.take * rowBytes_);
        continue;
      }
      std::vector<std::uint8_t>& buffer = &part == &parts.back() ? cache_ : spare_;
      if (buffer.empty()) buffer.resize(static_cast<std::size_t>(chunkRows_) * rowBytes_);
      if (&buffer == &cache_) cachedPlane_ = -1, cacheChunk = part.chunk;
      tasks.push_back({part.chunk, reinterpret_cast<std::byte*>(buffer.data())});
      copies.emplace_back(&part, buffer.data() + skip);
    }
    decodeAll(plane, tasks);
    if (cacheChunk) cachedPlane_ = plane, cachedChunk_ = *cacheChunk;
    for (const auto& [part, from] : copies) std::memcpy(part->out, from, part->take * rowBytes_);
  }

  // Every task's chunk: on the workers where that pays, then what they left
  // here, in order.
  void decodeAll(std::int32_t plane, std::vector<Task>& tasks) {
    if (tasks.size() > 1 && meta_.compression != COMPRESSION_NONE) {
      if (workers_.empty()) workers_.resize(static_cast<std::size_t>(resolveThreads(0)));
      parallelFor(static_cast<std::int32_t>(tasks.size()), static_cast<int>(workers_.size()), [&](std::int32_t i, int w) {
        Task& task = tasks[static_cast<std::size_t>(i)];
        if (static_cast<std::size_t>(w) >= workers_.size()) return;
        Worker* worker = workerFor(workers_[static_cast<std::size_t>(w)]);
        if (!worker) return;
        worker->d.firstError.clear();
        task.done = decode(worker->tif.get(), worker->tile, plane, task.chunk, task.to) && worker->d.firstError.empty();
      });
    }
    for (Task& task : tasks) {
      if (task.done) continue;
      if (!decode(tif_, tile_, plane, task.chunk, task.to)) {
        damaged(name_, d_, meta_.tiled ? "a tile is cut short" : "a strip is cut short");
      }
    }
  }

  // The worker's handle, opened at its first chunk; null when the source
  // cannot be opened again (its chunks are then decoded here).
  Worker* workerFor(std::unique_ptr<Worker>& slot) const {
    if (!slot) {
      slot = std::make_unique<Worker>();
      Worker& w = *slot;
      w.file.fd = source_.fd;
      w.file.bytes = source_.bytes;
      w.file.size = source_.sizeBytes;
      auto options = quietOptions(w.d, source_.maxPixelBytes);
      // As the file's own handle: not mapped, strips as stored.
      w.tif.reset(TIFFClientOpenExt(name_.c_str(), "rmc", &w.file, memRead, memWrite, memSeek, memClose, memSize,
                                    memMap, memUnmap, options.get()));
      w.refused = !w.tif;
    }
    return slot->refused ? nullptr : slot.get();
  }

  // Chunk `chunk` of `plane` through handle `tif`, its rows rowBytes apart at
  // `out`; false when libtiff gives less than the chunk.
  bool decode(TIFF* tif, std::vector<std::uint8_t>& tile, std::int32_t plane, std::uint32_t chunk, std::byte* out) const {
    const std::uint32_t first = chunk * chunkRows_;
    const std::uint32_t rows = std::min(chunkRows_, height_ - first);
    if (!meta_.tiled) {
      const std::uint32_t stripsPerPlane = (height_ + chunkRows_ - 1) / chunkRows_;
      const auto bytes = static_cast<tmsize_t>(rows * rowBytes_);
      return TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(plane) * stripsPerPlane + chunk, out, bytes) == bytes;
    }
    const tmsize_t tileBytes = TIFFTileSize(tif);
    if (tile.empty()) tile.resize(static_cast<std::size_t>(tileBytes));
    const std::size_t tileRowBytes = pixelBytes_ * meta_.tileWidth;
    for (std::uint32_t tx = 0; tx < width_; tx += meta_.tileWidth) {
      const std::uint32_t index = TIFFComputeTile(tif, tx, first, 0, static_cast<std::uint16_t>(plane));
      if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) != tileBytes) return false;
      const std::size_t columns = std::min(meta_.tileWidth, width_ - tx);
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(out + r * rowBytes_ + tx * pixelBytes_, tile.data() + r * tileRowBytes, columns * pixelBytes_);
      }
    }
    return true;
  }

  TIFF* tif_;
  const TiffMetadata& meta_;
  const std::string& name_;
  const Diagnostics& d_;
  TiffSource source_;
  std::uint32_t width_, height_;
  std::size_t rowBytes_, pixelBytes_;
  std::uint32_t chunkRows_;
  std::vector<std::uint8_t> cache_, spare_, tile_;
  std::int32_t cachedPlane_ = -1;
  std::uint32_t cachedChunk_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// An open file as a source for more handles: its descriptor stays open
// with the handle that owns it.
TiffSource fileSource(int fd) {
  TiffSource source;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    source.fd = fd;
    source.sizeBytes = static_cast<std::size_t>(status.st_size);
  }
  return source;
}

// Decodes the picture of an open file.
SamplePicture decode(TIFF* tif, const std::string& name, Diagnostics& d, const TiffSource& source) {
  const std::size_t maxPixelBytes = source.maxPixelBytes;
  SampleHeader header = readHeader(tif, name, d, maxPixelBytes, SizeLimit::Planes);
  SamplePicture picture(header.shape);
  ChunkReader reader(tif, header, name, d, source);
  const std::int32_t planes = header.shape.planar ? header.shape.channels : 1;
  for (std::int32_t p = 0; p < planes; ++p) reader.read(p, 0, header.shape.heightPx, picture.storedRow(p, 0));
  auto meta = std::const_pointer_cast<TiffMetadata>(std::static_pointer_cast<const TiffMetadata>(header.metadata));
  readDescriptiveTags(tif, *meta);
  picture.pixelScaleArcsec = exifPixelScaleArcsec(meta->subDirectories);
  picture.fullScale = header.fullScale;
  picture.zero = header.zero;
  picture.metadata = std::move(header.metadata);
  return picture;
}

}  // namespace

SamplePicture readTiffFile(const std::string& path) {
  const RegularFile file = openRegularFile(path);
  // libtiff closes the descriptor it is given with the handle: give it its own.
  const int fd = ::dup(file.fd());
  if (fd < 0) throw EFOpenError(Msg::FOpenError, {path});
  Diagnostics d;
  auto options = quietOptions(d);
  // "m": read, never map. A mapped file that another program cuts short
  // while we read it kills the process with SIGBUS at the first page past
  // its new end; read() just comes back short, and the file fails as cut
  // short.
  TiffHandle tif(TIFFFdOpenExt(fd, path.c_str(), "rcm", options.get()));
  if (!tif) {
    ::close(fd);
    damaged(path, d, "not a TIFF file");
  }
  return decode(tif.get(), path, d, fileSource(fd));
}

SamplePicture readTiffBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes) {
  Diagnostics d;
  auto options = quietOptions(d, maxPixelBytes);
  MemoryFile file;
  file.bytes = bytes;
  file.size = size;
  // "m": no memory mapping, the bytes are already in memory; "c": strips
  // as stored, not chopped into smaller ones, so RowsPerStrip reads true.
  TiffHandle tif(TIFFClientOpenExt(name.c_str(), "rmc", &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                   memUnmap, options.get()));
  if (!tif) damaged(name, d, "not a TIFF file");
  TiffSource source;
  source.bytes = bytes;
  source.sizeBytes = size;
  source.maxPixelBytes = maxPixelBytes;
  return decode(tif.get(), name, d, source);
}

namespace {

// libtiff 4.5 swaps a byte-swapped file's samples to the file's order
// before its floating-point predictor, which expects them in the host's
// order (TIFF Technical Note 3 stores each sample's bytes most significant
// first, whatever the file's byte order); every sample is written swapped.
// Handing it the samples in the file's order already makes its swap give
// the predictor the host's order. Whether this libtiff has the fault is
// found once, from a one-pixel file written and read back, so that a
// mended libtiff is not undone.
template <class Float>
bool floatPredictorSwapsTwiceFor() {
  static const bool swapsTwice = [] {
    const Float want = static_cast<Float>(0.4216);
    Diagnostics d;
    auto options = quietOptions(d);
    ByteBuffer bytes;
    MemoryFile out;
    out.out = &bytes;
    // The byte order that is not the host's.
    const char* mode = std::endian::native == std::endian::big ? "wl" : "wb";
    TiffHandle w(TIFFClientOpenExt("probe", mode, &out, memRead, memWrite, memSeek, memClose, memSize,
                                   memMap, memUnmap, options.get()));
    Float sample = want;
    if (!w || !TIFFSetField(w.get(), TIFFTAG_IMAGEWIDTH, 1u) || !TIFFSetField(w.get(), TIFFTAG_IMAGELENGTH, 1u) ||
        !TIFFSetField(w.get(), TIFFTAG_BITSPERSAMPLE, static_cast<int>(8 * sizeof(Float))) ||
        !TIFFSetField(w.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) ||
        !TIFFSetField(w.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) ||
        !TIFFSetField(w.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) ||
        !TIFFSetField(w.get(), TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT) ||
        TIFFWriteEncodedStrip(w.get(), 0, &sample, sizeof sample) < 0 || !TIFFWriteDirectory(w.get())) {
      return false;
    }
    w.reset();
    MemoryFile in;
    in.bytes = bytes.data();
    in.size = bytes.size();
    TiffHandle r(TIFFClientOpenExt("probe", "rm", &in, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap,
                                   options.get()));
    Float got = 0;
    if (!r || TIFFReadEncodedStrip(r.get(), 0, &got, sizeof got) != sizeof got) return false;
    return got != want;
  }();
  return swapsTwice;
}

bool floatPredictorSwapsTwice(std::uint16_t bitsPerSample) {
  return bitsPerSample == 64 ? floatPredictorSwapsTwiceFor<double>() : floatPredictorSwapsTwiceFor<float>();
}

// Swaps each float sample's bytes in place (see floatPredictorSwapsTwice).
void swapFloats(void* samples, std::size_t bytes, std::uint16_t bitsPerSample) {
  if (bitsPerSample == 64) {
    TIFFSwabArrayOfDouble(static_cast<double*>(samples), static_cast<tmsize_t>(bytes / 8));
  } else {
    TIFFSwabArrayOfFloat(static_cast<float*>(samples), static_cast<tmsize_t>(bytes / 4));
  }
}

// The result file written a strip or a row of tiles (a chunk) at a time,
// from rows given in file order; a chunk given whole is encoded straight
// from the caller's rows when libtiff may read them as they are.
class ChunkWriter {
 public:
  // `streamed`: rows come a band at a time, and each band's buffer is the
  // caller's again once write() returns.
  ChunkWriter(MemoryFile& file, const SampleHeader& header, const std::string& name, bool streamed = false)
      : file_(file), header_(header), name_(name), options_(quietOptions(d_)), streamed_(streamed) {
    meta_ = dynamic_cast<const TiffMetadata*>(header.metadata.get());
    if (!meta_) throw EWriteError(Msg::PictureEncodeFailed, {name, "TIFF", "the picture was not read from a TIFF file"});
    const SampleShape& shape = header.shape;
    std::string mode = "w";
    mode += meta_->bigEndian ? "b" : "l";
    if (meta_->bigTiff) mode += "8";
    tif_.reset(TIFFClientOpenExt(name.c_str(), mode.c_str(), &file, memRead, memWrite, memSeek, memClose, memSize,
                                 memMap, memUnmap, options_.get()));
    if (!tif_) fail("cannot start the file");
    if (!writeTiffSubDirectories(tif_.get(), meta_->subDirectories, subOffsets_)) fail("an EXIF tag was refused");
    setTags();
    width_ = static_cast<std::uint32_t>(shape.widthPx);
    height_ = static_cast<std::uint32_t>(shape.heightPx);
    rowBytes_ = header.rowBytes();
    chunkRows_ = meta_->tiled ? meta_->tileLength : meta_->rowsPerStrip;
    // libtiff swaps bytes, applies the predictor and reverses the bits of
    // an uncompressed strip stored least significant bit first in the
    // buffer it is given; the caller's rows must stay as they are, so those
    // cases go through a copy.
    inPlace_ = meta_->predictor == PREDICTOR_NONE && !TIFFIsByteSwapped(tif_.get()) &&
               meta_->fillOrder.value_or(FILLORDER_MSB2LSB) == FILLORDER_MSB2LSB;
    preSwap_ = meta_->predictor == PREDICTOR_FLOATINGPOINT && TIFFIsByteSwapped(tif_.get()) &&
               floatPredictorSwapsTwice(meta_->bitsPerSample);
  }

  void write(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows) {
    if (meta_->unsigned32) {
      turned_.assign(rows, rows + static_cast<std::size_t>(count) * rowBytes_);
      turnTopBits(turned_.data(), turned_.size());
      rows = turned_.data();
    }
    std::vector<std::pair<std::uint32_t, const std::byte*>> whole;  // strips given whole, encoded together
    eachChunkPart(row, count, chunkRows_, height_,
                  [&](std::uint32_t chunk, std::uint32_t first, std::uint32_t chunkRows, std::uint32_t r, std::uint32_t take) {
                    if (r == first && take == chunkRows && parallelStrips()) {
                      whole.emplace_back(chunk, rows);
                    } else if (r == first && take == chunkRows) {
                      encode(plane, chunk, rows, !inPlace_);
                    } else {
                      if (pending_.empty()) pending_.resize(static_cast<std::size_t>(chunkRows_) * rowBytes_);
                      std::memcpy(pending_.data() + static_cast<std::size_t>(r - first) * rowBytes_, rows, take * rowBytes_);
                      if (r + take == first + chunkRows && parallelStrips()) {
                        // Kept apart until the batch is done: a band may start the next strip.
                        completed_.swap(pending_);
                        if (pending_.empty()) pending_.resize(completed_.size());
                        whole.emplace_back(chunk, reinterpret_cast<const std::byte*>(completed_.data()));
                      } else if (r + take == first + chunkRows) {
                        encode(plane, chunk, reinterpret_cast<const std::byte*>(pending_.data()), false);
                      }
                    }
                    rows += static_cast<std::size_t>(take) * rowBytes_;
                  });
    encodeInParallel(plane, whole);
  }

  void finish() {
    while (!inFlight_.empty()) writeOldest();
    if (!TIFFWriteDirectory(tif_.get())) fail("the directory was refused");
    tif_.reset();
    if (!d_.firstError.empty() || file_.failure) fail("");
  }

 private:
  [[noreturn]] void fail(const char* what) {
    if (file_.failure) std::rethrow_exception(file_.failure);  // the disk's own error
    throw EWriteError(Msg::PictureEncodeFailed, {name_, "TIFF", d_.firstError.empty() ? what : d_.firstError});
  }

  void setTags() {
    TIFF* t = tif_.get();
    const SampleShape& shape = header_.shape;
    const TiffMetadata* meta = meta_;
    const std::uint16_t planar = shape.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(shape.widthPx)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(shape.heightPx)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(shape.channels)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, meta->bitsPerSample) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, meta->photometric) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, meta->compression);
    // libtiff leaves out of the directory what is not set, and defaults to
    // these values; a planar picture must say so.
    if (ok && meta->hasSampleFormat) ok = TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, meta->sampleFormat);
    if (ok && (meta->hasPlanarConfig || shape.planar)) ok = TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    if (ok && meta->hasOrientation) ok = TIFFSetField(t, TIFFTAG_ORIENTATION, meta->orientation);
    if (ok && meta->fillOrder) ok = TIFFSetField(t, TIFFTAG_FILLORDER, *meta->fillOrder);
    if (ok && meta->minSampleValue) ok = TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, *meta->minSampleValue);
    if (ok && meta->sMinSampleValue) ok = TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, *meta->sMinSampleValue);
    if (ok && meta->sMaxSampleValue) ok = TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, *meta->sMaxSampleValue);
    if (ok && meta->maxSampleValue) ok = TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, *meta->maxSampleValue);
    if (ok && meta->subfileType) ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, *meta->subfileType);
    if (ok && meta->pageNumber) ok = TIFFSetField(t, TIFFTAG_PAGENUMBER, meta->pageNumber->first, meta->pageNumber->second);
    for (const auto& [tag, values] : meta->floatArrays) ok = ok && TIFFSetField(t, tag, values.data());
    if (ok && meta->predictor != PREDICTOR_NONE) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, meta->predictor);
    if (ok && meta->extraSample) {
      const std::uint16_t type = *meta->extraSample;
      ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    if (ok && meta->tiled) {
      ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, meta->tileWidth) && TIFFSetField(t, TIFFTAG_TILELENGTH, meta->tileLength);
    } else if (ok) {
      ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, meta->rowsPerStrip);
    }
    if (ok && meta->xResolution) ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, *meta->xResolution);
    if (ok && meta->yResolution) ok = TIFFSetField(t, TIFFTAG_YRESOLUTION, *meta->yResolution);
    if (ok && meta->xPosition) ok = TIFFSetField(t, TIFFTAG_XPOSITION, *meta->xPosition);
    if (ok && meta->yPosition) ok = TIFFSetField(t, TIFFTAG_YPOSITION, *meta->yPosition);
    if (ok && meta->resolutionUnit) ok = TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *meta->resolutionUnit);
    for (const auto& [tag, text] : meta->texts) ok = ok && TIFFSetField(t, tag, text.c_str());
    for (const auto& [tag, bytes] : meta->blobs) {
      ok = ok && TIFFSetField(t, tag, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }
    if (ok && meta->cfaRepeatPatternDim) ok = TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, meta->cfaRepeatPatternDim->data());
    if (ok && !meta->cfaPattern.empty()) {
      ok = TIFFSetField(t, TIFFTAG_CFAPATTERN, static_cast<int>(meta->cfaPattern.size()), meta->cfaPattern.data());
    }
    if (ok && !meta->cfaPlaneColour.empty()) {
      ok = TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, static_cast<int>(meta->cfaPlaneColour.size()),
                        meta->cfaPlaneColour.data());
    }
    if (ok && meta->cfaLayout) ok = TIFFSetField(t, TIFFTAG_CFALAYOUT, static_cast<int>(*meta->cfaLayout));
    if (ok && meta->iptc) {
      ok = TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(meta->iptc->size()), meta->iptc->data());
    }
    if (ok) ok = setTiffSubDirectoryTags(t, subOffsets_);
    if (!ok) fail("a tag was refused");
  }

  // Chunk `chunk` of `plane` from its rows, rowBytes apart; `copy`: through
  // a buffer of ours, which libtiff may change.
  void encode(std::int32_t plane, std::uint32_t chunk, const std::byte* rows, bool copy) {
    TIFF* t = tif_.get();
    const std::uint32_t first = chunk * chunkRows_;
    const std::uint32_t chunkRows = std::min(chunkRows_, height_ - first);
    if (meta_->tiled) {
      const tmsize_t tileBytes = TIFFTileSize(t);
      const std::size_t pixelBytes = rowBytes_ / width_;
      const std::size_t tileRowBytes = pixelBytes * meta_->tileWidth;
      scratch_.resize(static_cast<std::size_t>(tileBytes));
      for (std::uint32_t tx = 0; tx < width_; tx += meta_->tileWidth) {
        std::fill(scratch_.begin(), scratch_.end(), 0);
        const std::size_t columns = std::min(meta_->tileWidth, width_ - tx);
        for (std::uint32_t r = 0; r < chunkRows; ++r) {
          std::memcpy(scratch_.data() + r * tileRowBytes, rows + r * rowBytes_ + tx * pixelBytes, columns * pixelBytes);
        }
        const std::uint32_t index = TIFFComputeTile(t, tx, first, 0, static_cast<std::uint16_t>(plane));
        if (preSwap_) swapFloats(scratch_.data(), scratch_.size(), meta_->bitsPerSample);
        if (TIFFWriteEncodedTile(t, index, scratch_.data(), tileBytes) < 0) fail("a tile was refused");
      }
      return;
    }
    const std::uint32_t stripsPerPlane = (height_ + chunkRows_ - 1) / chunkRows_;
    const std::size_t bytes = chunkRows * rowBytes_;
    void* data = const_cast<std::byte*>(rows);
    if (copy) {
      scratch_.assign(reinterpret_cast<const std::uint8_t*>(rows), reinterpret_cast<const std::uint8_t*>(rows) + bytes);
      data = scratch_.data();
    }
    if (preSwap_) swapFloats(data, bytes, meta_->bitsPerSample);
    if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(plane) * stripsPerPlane + chunk, data,
                              static_cast<tmsize_t>(bytes)) < 0) {
      fail("a strip was refused");
    }
  }

  // Strips and tiles are independent: libtiff's own codec (and predictor)
  // encodes each in a one-strip picture of the same form on a worker (a
  // tile as a strip as wide and as long as the tile), and the bytes go into
  // the file in order as raw strips or tiles, as they would have come from
  // TIFFWriteEncodedStrip or TIFFWriteEncodedTile. Uncompressed ones have
  // nothing to gain.
  bool parallelStrips() const {
    const std::uint16_t c = meta_->compression;
    return c == COMPRESSION_LZW || c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_DEFLATE ||
           c == COMPRESSION_PACKBITS || c == COMPRESSION_ZSTD || c == COMPRESSION_LZMA;
  }

  using Chunks = std::vector<std::pair<std::uint32_t, const std::byte*>>;  // each chunk's first row
  using Encoded = std::vector<std::vector<std::uint8_t>>;

  // Chunks given whole, encoded on the workers. A streamed file's go on
  // while the caller gives the next rows (a copy of them): two batches at a
  // time, so that the workers have the next band's chunks while a batch's
  // last ones finish; each batch goes into the file once the one before it
  // is in.
  void encodeInParallel(std::int32_t plane, const Chunks& chunks) {
    if (chunks.empty()) return;
    if (!streamed_) {
      writeEncoded(plane, chunks, encodeChunks(chunks, false));
      return;
    }
    while (inFlight_.size() >= kBatchesInFlight) writeOldest();
    auto batch = std::make_shared<Batch>();
    batch->plane = plane;
    // The copies' buffers are kept from batch to batch: big buffers freed
    // and taken again raise malloc's mmap threshold, and what the workers
    // allocate then stays resident.
    if (!spareRows_.empty()) {
      batch->rows = std::move(spareRows_.back());
      spareRows_.pop_back();
    }
    const std::size_t chunkBytes = static_cast<std::size_t>(chunkRows_) * rowBytes_;
    batch->rows.resize(chunks.size() * chunkBytes);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::uint32_t rows = std::min(chunkRows_, height_ - chunks[i].first * chunkRows_);
      std::memcpy(batch->rows.data() + i * chunkBytes, chunks[i].second, rows * rowBytes_);
      batch->chunks.emplace_back(chunks[i].first, batch->rows.data() + i * chunkBytes);
    }
    auto work = [this, batch] { return encodeChunks(batch->chunks, true); };
    try {
      batch->encoded = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      std::promise<Encoded> now;
      now.set_value(work());
      batch->encoded = now.get_future();
    }
    inFlight_.push_back(std::move(batch));
  }

  void writeOldest() {
    const std::shared_ptr<Batch> batch = std::move(inFlight_.front());
    inFlight_.pop_front();
    writeEncoded(batch->plane, batch->chunks, batch->encoded.get());
    spareRows_.push_back(std::move(batch->rows));
  }

  // One item per strip, or per tile of each row of tiles.
  // `ownRows`: the rows are a copy of ours, which libtiff may change.
  Encoded encodeChunks(const Chunks& chunks, bool ownRows) const {
    const std::uint32_t across = meta_->tiled ? (width_ + meta_->tileWidth - 1) / meta_->tileWidth : 1;
    const std::size_t items = chunks.size() * across;
    Encoded encoded(items);
    // Batches at once share the cores.
    const int threads = ownRows ? std::max(1, (resolveThreads(0) + 1) / static_cast<int>(kBatchesInFlight)) : 0;
    parallelFor(static_cast<std::int32_t>(items), threads, [&](std::int32_t i, int) {
      const auto& [chunk, rows] = chunks[static_cast<std::size_t>(i) / across];
      const std::uint32_t chunkRows = std::min(chunkRows_, height_ - chunk * chunkRows_);
      if (!meta_->tiled && ownRows) {
        encoded[static_cast<std::size_t>(i)] =
            encodeAlone(reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(rows)), chunkRows * rowBytes_, width_, chunkRows);
        return;
      }
      if (!meta_->tiled) {
        // libtiff changes what it is given.
        std::vector<std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(rows),
                                       reinterpret_cast<const std::uint8_t*>(rows) + chunkRows * rowBytes_);
        encoded[static_cast<std::size_t>(i)] = encodeAlone(data.data(), data.size(), width_, chunkRows);
        return;
      }
      // The tile as TIFFWriteEncodedTile takes it: whole, what lies past the
      // picture's edges zero.
      const std::size_t pixelBytes = rowBytes_ / width_;
      const std::size_t tileRowBytes = pixelBytes * meta_->tileWidth;
      const std::uint32_t tx = static_cast<std::uint32_t>(i) % across * meta_->tileWidth;
      const std::size_t columns = std::min(meta_->tileWidth, width_ - tx);
      std::vector<std::uint8_t> tile(tileRowBytes * meta_->tileLength, 0);
      for (std::uint32_t r = 0; r < chunkRows; ++r) {
        std::memcpy(tile.data() + r * tileRowBytes, rows + r * rowBytes_ + tx * pixelBytes, columns * pixelBytes);
      }
      encoded[static_cast<std::size_t>(i)] = encodeAlone(tile.data(), tile.size(), meta_->tileWidth, meta_->tileLength);
    });
    return encoded;
  }

  void writeEncoded(std::int32_t plane, const Chunks& chunks, Encoded encoded) {
    const std::uint32_t across = meta_->tiled ? (width_ + meta_->tileWidth - 1) / meta_->tileWidth : 1;
    const std::size_t items = encoded.size();
    const std::uint32_t stripsPerPlane = (height_ + chunkRows_ - 1) / chunkRows_;
    for (std::size_t i = 0; i < items; ++i) {
      const std::uint32_t chunk = chunks[i / across].first;
      const auto bytes = static_cast<tmsize_t>(encoded[i].size());
      if (meta_->tiled) {
        const auto tx = static_cast<std::uint32_t>(i % across) * meta_->tileWidth;
        const std::uint32_t index = TIFFComputeTile(tif_.get(), tx, chunk * chunkRows_, 0, static_cast<std::uint16_t>(plane));
        if (TIFFWriteRawTile(tif_.get(), index, encoded[i].data(), bytes) < 0) fail("a tile was refused");
      } else {
        const std::uint32_t index = static_cast<std::uint32_t>(plane) * stripsPerPlane + chunk;
        if (TIFFWriteRawStrip(tif_.get(), index, encoded[i].data(), bytes) < 0) fail("a strip was refused");
      }
      encoded[i] = {};
    }
  }

  // `bytes` at `data`, `stripRows` rows of `widthPx` pixels, as libtiff
  // encodes them as the one strip of a picture of its own (changing them).
  std::vector<std::uint8_t> encodeAlone(std::uint8_t* data, std::size_t bytes, std::uint32_t widthPx,
                                        std::uint32_t stripRows) const {
    if (preSwap_) swapFloats(data, bytes, meta_->bitsPerSample);
    Diagnostics d;
    auto options = quietOptions(d);
    ByteBuffer out;
    out.reserve(bytes + bytes / 8 + 4096);  // noise can come out a little larger
    MemoryFile file;
    file.out = &out;
    auto refused = [&](const char* what) {
      return EWriteError(Msg::PictureEncodeFailed, {name_, "TIFF", d.firstError.empty() ? what : d.firstError});
    };
    TiffHandle t(TIFFClientOpenExt(name_.c_str(), meta_->bigEndian ? "wb" : "wl", &file, memRead, memWrite, memSeek,
                                   memClose, memSize, memMap, memUnmap, options.get()));
    if (!t) throw refused("cannot start the file");
    const SampleShape& shape = header_.shape;
    TIFF* s = t.get();
    bool ok = TIFFSetField(s, TIFFTAG_IMAGEWIDTH, widthPx) && TIFFSetField(s, TIFFTAG_IMAGELENGTH, stripRows) &&
              TIFFSetField(s, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(shape.channels)) &&
              TIFFSetField(s, TIFFTAG_BITSPERSAMPLE, meta_->bitsPerSample) &&
              TIFFSetField(s, TIFFTAG_PHOTOMETRIC, meta_->photometric) &&
              TIFFSetField(s, TIFFTAG_COMPRESSION, meta_->compression) &&
              TIFFSetField(s, TIFFTAG_PLANARCONFIG, shape.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
              TIFFSetField(s, TIFFTAG_ROWSPERSTRIP, stripRows);
    if (ok && meta_->hasSampleFormat) ok = TIFFSetField(s, TIFFTAG_SAMPLEFORMAT, meta_->sampleFormat);
    if (ok && meta_->fillOrder) ok = TIFFSetField(s, TIFFTAG_FILLORDER, *meta_->fillOrder);
    if (ok && meta_->predictor != PREDICTOR_NONE) ok = TIFFSetField(s, TIFFTAG_PREDICTOR, meta_->predictor);
    if (ok && meta_->extraSample) {
      const std::uint16_t type = *meta_->extraSample;
      ok = TIFFSetField(s, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    if (!ok) throw refused("a tag was refused");
    if (TIFFWriteEncodedStrip(s, 0, data, static_cast<tmsize_t>(bytes)) < 0) throw refused("a strip was refused");
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    if (!TIFFGetField(s, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(s, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts || offsets[0] + counts[0] > out.size()) {
      throw refused("a strip was refused");
    }
    return std::vector<std::uint8_t>(out.data() + offsets[0], out.data() + offsets[0] + counts[0]);
  }

  MemoryFile& file_;
  const SampleHeader& header_;
  const std::string& name_;
  Diagnostics d_;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options_;
  TiffHandle tif_;
  const TiffMetadata* meta_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0, chunkRows_ = 1;
  std::size_t rowBytes_ = 0;
  bool inPlace_ = false;
  bool preSwap_ = false;  // see floatPredictorSwapsTwice
  TiffSubDirectoryOffsets subOffsets_;
  std::vector<std::uint8_t> pending_, completed_, scratch_;
  std::vector<std::byte> turned_;  // unsigned 32-bit rows as the file stores them
  // Batches being encoded, oldest first (streamed files); last, so that
  // their work ends before what it reads goes.
  struct Batch {
    std::int32_t plane = 0;
    std::vector<std::byte> rows;  // the batch's own copy of its chunks' rows
    Chunks chunks;
    std::future<Encoded> encoded;
  };
  static constexpr std::size_t kBatchesInFlight = 2;
  bool streamed_ = false;
  std::vector<std::vector<std::byte>> spareRows_;
  std::deque<std::shared_ptr<Batch>> inFlight_;
};

void encodeInto(MemoryFile& file, const SamplePicture& picture, const std::string& name) {
  const SampleHeader header = headerOf(picture);
  ChunkWriter writer(file, header, name);
  const std::int32_t planes = header.shape.planar ? header.shape.channels : 1;
  for (std::int32_t p = 0; p < planes; ++p) writer.write(p, 0, header.shape.heightPx, picture.storedRow(p, 0));
  writer.finish();
}

}  // namespace

ByteBuffer encodeTiff(const SamplePicture& picture, const std::string& name) {
  ByteBuffer out;
  out.reserve(picture.dataBytes() + 65536);
  MemoryFile file;
  file.out = &out;
  encodeInto(file, picture, name);
  return out;
}

void writeTiffFile(const std::string& path, const SamplePicture& picture, const std::string& sourcePath) {
  AtomicFile target(path, sourcePath);
  MemoryFile file;
  file.file = &target;
  encodeInto(file, picture, path);
  target.commit();
}

namespace {

class TiffRowReader final : public SampleRowReader {
 public:
  explicit TiffRowReader(const std::string& path) : path_(path) {
    const RegularFile file = openRegularFile(path);
    // libtiff closes the descriptor it is given with the handle: give it its own.
    const int fd = ::dup(file.fd());
    if (fd < 0) throw EFOpenError(Msg::FOpenError, {path});
    auto options = quietOptions(d_);
    // "m": read, not mapped: a mapped file would count in the run's
    // memory as its pages are touched, up to the whole picture.
    tif_.reset(TIFFFdOpenExt(fd, path.c_str(), "rcm", options.get()));
    if (!tif_) {
      ::close(fd);
      damaged(path, d_, "not a TIFF file");
    }
    header_ = readHeader(tif_.get(), path_, d_, SIZE_MAX, SizeLimit::Rows);
    auto meta = std::const_pointer_cast<TiffMetadata>(std::static_pointer_cast<const TiffMetadata>(header_.metadata));
    readDescriptiveTags(tif_.get(), *meta);
    header_.pixelScaleArcsec = exifPixelScaleArcsec(meta->subDirectories);
    reader_.emplace(tif_.get(), header_, path_, d_, fileSource(fd));
  }

  const SampleHeader& header() const noexcept override { return header_; }
  bool streams() const noexcept override { return true; }
  void readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) override {
    reader_->read(plane, row, count, out);
  }

 private:
  std::string path_;
  Diagnostics d_;
  TiffHandle tif_;
  SampleHeader header_;
  std::optional<ChunkReader> reader_;
};

class TiffRowWriter final : public SampleRowWriter {
 public:
  TiffRowWriter(const std::string& path, const SampleHeader& header, const std::string& sourcePath)
      : path_(path), header_(header), target_(path, sourcePath) {
    file_.file = &target_;
    writer_.emplace(file_, header_, path_, true);
  }
  void writeRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows) override {
    writer_->write(plane, row, count, rows);
  }
  void commit() override {
    writer_->finish();
    target_.commit();
  }

 private:
  std::string path_;
  SampleHeader header_;
  AtomicFile target_;
  MemoryFile file_;
  std::optional<ChunkWriter> writer_;
};

}  // namespace

std::unique_ptr<SampleRowReader> openTiffRows(const std::string& path) { return std::make_unique<TiffRowReader>(path); }

std::unique_ptr<SampleRowWriter> createTiffRows(const std::string& path, const SampleHeader& header,
                                                const std::string& sourcePath) {
  return std::make_unique<TiffRowWriter>(path, header, sourcePath);
}

}  // namespace destreak
