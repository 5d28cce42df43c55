#include "codecs/tiff_codec.h"

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak {
namespace {

// What the writer needs to give the result the source's form.
struct TiffMetadata : FormatMetadata {
  bool bigEndian = false, bigTiff = false;
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, bitsPerSample = 8;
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
  std::optional<std::uint32_t> subfileType;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pageNumber;
  std::vector<std::pair<ttag_t, std::vector<float>>> floatArrays;  // white point, primaries, reference black/white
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
  if (f->bytes && target > f->size) return static_cast<toff_t>(-1);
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

// Decodes the picture of an open file.
SamplePicture decode(TIFF* tif, const std::string& name, const Diagnostics& d, std::size_t maxPixelBytes) {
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
  if (photometric == PHOTOMETRIC_MINISBLACK) {
    shape.colourChannels = 1;
  } else if (photometric == PHOTOMETRIC_RGB) {
    shape.colourChannels = 3;
  } else {
    unsupported(name, "photometric interpretation " + std::to_string(photometric) +
                          " (only grey with black at 0, and RGB, are read)");
  }
  if (bps == 8 && format == SAMPLEFORMAT_UINT) {
    shape.kind = SampleKind::UInt8;
  } else if (bps == 16 && format == SAMPLEFORMAT_UINT) {
    shape.kind = SampleKind::UInt16;
  } else if (bps == 32 && format == SAMPLEFORMAT_IEEEFP) {
    shape.kind = SampleKind::Float32;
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
    default: unsupported(name, "compression " + std::to_string(meta->compression));
  }
  if (meta->orientation != ORIENTATION_TOPLEFT && meta->orientation != ORIENTATION_BOTLEFT) {
    unsupported(name, "orientation " + std::to_string(meta->orientation));
  }
  if (!TIFFLastDirectory(tif)) unsupported(name, "more than one picture");
  if (width == 0 || height == 0) damaged(name, d, "a picture of no pixels");
  checkSamplePictureSize(width, height, spp, sampleKindBytes(shape.kind), maxPixelBytes);

  shape.widthPx = static_cast<std::int32_t>(width);
  shape.heightPx = static_cast<std::int32_t>(height);
  shape.channels = spp;
  shape.planar = planar == PLANARCONFIG_SEPARATE && spp > 1;
  shape.bottomUp = meta->orientation == ORIENTATION_BOTLEFT;
  meta->photometric = photometric;
  meta->sampleFormat = format;
  meta->bitsPerSample = bps;
  meta->bigEndian = TIFFIsBigEndian(tif) != 0;
  meta->bigTiff = TIFFIsBigTIFF(tif) != 0;
  if (meta->compression != COMPRESSION_NONE && meta->compression != COMPRESSION_PACKBITS) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &meta->predictor);
  }

  SamplePicture picture(shape);
  const std::int32_t planes = shape.planar ? shape.channels : 1;
  const std::size_t rowBytes = picture.rowSamples() * picture.sampleBytes();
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
    if (static_cast<std::size_t>(tileBytes) > 4 * picture.dataBytes() + (1 << 20)) damaged(name, d, "bad tile size");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::int32_t p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < height; ty += meta->tileLength) {
        for (std::uint32_t tx = 0; tx < width; tx += meta->tileWidth) {
          const std::uint32_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(p));
          if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) != tileBytes) damaged(name, d, "a tile is cut short");
          const std::size_t columns = std::min(meta->tileWidth, width - tx);
          for (std::uint32_t r = 0; r < meta->tileLength && ty + r < height; ++r) {
            std::memcpy(picture.storedRow(p, static_cast<std::int32_t>(ty + r)) + tx * pixelBytes,
                        tile.data() + r * tileRowBytes, columns * pixelBytes);
          }
        }
      }
    }
  } else {
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    meta->rowsPerStrip = rowsPerStrip;
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != rowBytes) damaged(name, d, "bad row size");
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    for (std::int32_t p = 0; p < planes; ++p) {
      for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
        const std::uint32_t row = s * rowsPerStrip;
        const auto bytes = static_cast<tmsize_t>(std::min(rowsPerStrip, height - row) * rowBytes);
        // Decoded straight into the picture: each strip is whole rows.
        if (TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(p) * stripsPerPlane + s,
                                 picture.storedRow(p, static_cast<std::int32_t>(row)), bytes) != bytes) {
          damaged(name, d, "a strip is cut short");
        }
      }
    }
  }

  std::uint16_t u16 = 0, u16b = 0;
  meta->hasSampleFormat = TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &u16) != 0;
  meta->hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &u16) != 0;
  meta->hasPlanarConfig = TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &u16) != 0;
  if (TIFFGetField(tif, TIFFTAG_FILLORDER, &u16)) meta->fillOrder = u16;
  if (TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &u16)) meta->minSampleValue = u16;
  if (TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &u16)) meta->maxSampleValue = u16;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &u16, &u16b)) meta->pageNumber = std::pair{u16, u16b};
  std::uint32_t u32 = 0;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &u32)) meta->subfileType = u32;
  for (auto [tag, length] : kFloatArrayTags) {
    float* values = nullptr;
    if (TIFFGetField(tif, tag, &values) && values) meta->floatArrays.emplace_back(tag, std::vector<float>(values, values + length));
  }
  float f = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f)) meta->xResolution = f;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f)) meta->yResolution = f;
  if (TIFFGetField(tif, TIFFTAG_XPOSITION, &f)) meta->xPosition = f;
  if (TIFFGetField(tif, TIFFTAG_YPOSITION, &f)) meta->yPosition = f;
  std::uint16_t unit = 0;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) meta->resolutionUnit = unit;
  for (ttag_t tag : kTextTags) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) meta->texts.emplace_back(tag, text);
  }
  for (ttag_t tag : kBlobTags) {
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    if (TIFFGetField(tif, tag, &count, &bytes) && bytes) meta->blobs.emplace_back(tag, std::vector<std::uint8_t>(bytes, bytes + count));
  }
  std::uint32_t iptcCount = 0;
  const std::uint32_t* iptc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &iptcCount, &iptc) && iptc) {
    meta->iptc = std::vector<std::uint32_t>(iptc, iptc + iptcCount);
  }
  if (shape.kind != SampleKind::Float32) picture.fullScale = bps == 8 ? 255 : 65535;
  picture.metadata = std::move(meta);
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
  return decode(tif.get(), path, d, SIZE_MAX);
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
  return decode(tif.get(), name, d, maxPixelBytes);
}

namespace {

void encodeInto(MemoryFile& file, const SamplePicture& picture, const std::string& name) {
  const auto* meta = dynamic_cast<const TiffMetadata*>(picture.metadata.get());
  if (!meta) throw EWriteError(Msg::PictureEncodeFailed, {name, "TIFF", "the picture was not read from a TIFF file"});
  const SampleShape& shape = picture.shape();
  Diagnostics d;
  auto options = quietOptions(d);
  std::string mode = "w";
  mode += meta->bigEndian ? "b" : "l";
  if (meta->bigTiff) mode += "8";
  auto fail = [&](const char* what) -> void {
    if (file.failure) std::rethrow_exception(file.failure);  // the disk's own error
    throw EWriteError(Msg::PictureEncodeFailed, {name, "TIFF", d.firstError.empty() ? what : d.firstError});
  };
  TiffHandle tif(TIFFClientOpenExt(name.c_str(), mode.c_str(), &file, memRead, memWrite, memSeek, memClose, memSize,
                                   memMap, memUnmap, options.get()));
  if (!tif) fail("cannot start the file");
  TIFF* t = tif.get();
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
  if (ok && meta->iptc) {
    ok = TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(meta->iptc->size()), meta->iptc->data());
  }
  if (!ok) fail("a tag was refused");

  const std::int32_t planes = shape.planar ? shape.channels : 1;
  const std::size_t rowBytes = picture.rowSamples() * picture.sampleBytes();
  const auto height = static_cast<std::uint32_t>(shape.heightPx);
  const auto width = static_cast<std::uint32_t>(shape.widthPx);
  // libtiff swaps bytes, applies the predictor and reverses the bits of an
  // uncompressed strip stored least significant bit first in the buffer it
  // is given; the picture itself must stay as it is, so those cases go
  // through a copy.
  const bool inPlace = meta->predictor == PREDICTOR_NONE && !TIFFIsByteSwapped(t) &&
                       meta->fillOrder.value_or(FILLORDER_MSB2LSB) == FILLORDER_MSB2LSB;
  std::vector<std::uint8_t> scratch;
  if (meta->tiled) {
    const tmsize_t tileBytes = TIFFTileSize(t);
    const std::size_t pixelBytes = rowBytes / width;
    const std::size_t tileRowBytes = pixelBytes * meta->tileWidth;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::int32_t p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < height; ty += meta->tileLength) {
        for (std::uint32_t tx = 0; tx < width; tx += meta->tileWidth) {
          std::fill(tile.begin(), tile.end(), 0);
          const std::size_t columns = std::min(meta->tileWidth, width - tx);
          for (std::uint32_t r = 0; r < meta->tileLength && ty + r < height; ++r) {
            std::memcpy(tile.data() + r * tileRowBytes, picture.storedRow(p, static_cast<std::int32_t>(ty + r)) + tx * pixelBytes,
                        columns * pixelBytes);
          }
          const std::uint32_t index = TIFFComputeTile(t, tx, ty, 0, static_cast<std::uint16_t>(p));
          if (TIFFWriteEncodedTile(t, index, tile.data(), tileBytes) < 0) fail("a tile was refused");
        }
      }
    }
  } else {
    const std::uint32_t rowsPerStrip = meta->rowsPerStrip;
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    for (std::int32_t p = 0; p < planes; ++p) {
      for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
        const std::uint32_t row = s * rowsPerStrip;
        const std::size_t bytes = std::min(rowsPerStrip, height - row) * rowBytes;
        const std::byte* rows = picture.storedRow(p, static_cast<std::int32_t>(row));
        void* data = const_cast<std::byte*>(rows);
        if (!inPlace) {
          scratch.assign(reinterpret_cast<const std::uint8_t*>(rows), reinterpret_cast<const std::uint8_t*>(rows) + bytes);
          data = scratch.data();
        }
        if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(p) * stripsPerPlane + s, data,
                                  static_cast<tmsize_t>(bytes)) < 0) {
          fail("a strip was refused");
        }
      }
    }
  }
  if (!TIFFWriteDirectory(t)) fail("the directory was refused");
  tif.reset();
  if (!d.firstError.empty() || file.failure) fail("");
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

}  // namespace destreak
