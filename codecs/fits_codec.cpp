#include "codecs/fits_codec.h"

#include <fitsio.h>
// CFITSIO's driver interface (fits_register_driver) has no C++ guard.
extern "C" {
#include <fitsio2.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codecs/cfa_header.h"
#include "codecs/byte_swap.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak {
namespace {

struct FitsMetadata : FormatMetadata {
  int bitpix = 0;
  std::vector<long> naxes;
  std::vector<std::string> cards;  // every header card but END, in order
  bool checksums = false;          // CHECKSUM or DATASUM present
  std::vector<std::uint8_t> extensions;  // the HDUs after the primary one, as stored
};

// CFITSIO keeps a stack of messages besides its status codes; ours take the
// first for the message and clear the stack, so nothing lingers or prints.
std::string statusText(int status) {
  char text[FLEN_ERRMSG] = {};
  std::string message;
  char line[FLEN_ERRMSG];
  if (fits_read_errmsg(line)) message = line;
  fits_clear_errmsg();
  fits_get_errstatus(status, text);
  return message.empty() ? std::string(text) : message;
}

[[noreturn]] void damaged(const std::string& name, int status) {
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "FITS", statusText(status)});
}

[[noreturn]] void damaged(const std::string& name, const char* what) {
  fits_clear_errmsg();
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "FITS", what});
}

[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
  fits_clear_errmsg();
  throw EInvalidGraphic(Msg::PictureUnsupported, {name, "FITS", what});
}

struct FitsCloser {
  void operator()(fitsfile* f) const noexcept {
    int status = 0;
    fits_close_file(f, &status);
    fits_clear_errmsg();
  }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// Printable ASCII throughout, and a keyword of upper-case letters, digits,
// "-" and "_" padded with spaces, as the standard says.
bool cardIsClean(const char* card) {
  for (const char* c = card; *c; ++c) {
    if (*c < 32 || *c > 126) return false;
  }
  bool padding = false;
  for (int i = 0; i < 8 && card[i]; ++i) {
    const char c = card[i];
    if (c == ' ') {
      padding = true;
    } else if (padding || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

int dataTypeOf(int bitpix) {
  switch (bitpix) {
    case BYTE_IMG: return TBYTE;
    case SHORT_IMG: return TSHORT;
    case LONG_IMG: return TINT;
    case FLOAT_IMG: return TFLOAT;
    case DOUBLE_IMG: return TDOUBLE;
  }
  return 0;
}

// The mosaic of a raw colour frame: BAYERPAT, or a COLORTYP that spells a
// pattern, placed by XBAYROFF and YBAYROFF. The pattern describes the data
// array read from its first row down (the usual capture programs' reading),
// unless ROWORDER = 'BOTTOM-UP' says it was written for the other one.
CfaPattern readCfa(fitsfile* f, const std::string& name, const SampleShape& shape, const char* rowOrder) {
  int status = 0;
  char value[FLEN_VALUE] = {};
  if (fits_read_key(f, TSTRING, "BAYERPAT", value, nullptr, &status) == KEY_NO_EXIST) {
    status = 0;
    if (fits_read_key(f, TSTRING, "COLORTYP", value, nullptr, &status) == KEY_NO_EXIST) status = 0, value[0] = 0;
    if (status == 0 && !spellsCfaPattern(value)) return {};
  }
  CfaPlacement placement;
  for (auto [key, offset] : {std::pair{"XBAYROFF", &placement.xOffset}, std::pair{"YBAYROFF", &placement.yOffset}}) {
    LONGLONG v = 0;
    if (fits_read_key(f, TLONGLONG, key, &v, nullptr, &status) == KEY_NO_EXIST) status = 0, v = 0;
    *offset = static_cast<std::int64_t>(v);
  }
  if (status) damaged(name, status);
  placement.patternFirstRowStored = std::strcmp(rowOrder, "BOTTOM-UP") != 0;
  placement.bottomUp = shape.bottomUp;
  placement.heightPx = shape.heightPx;
  fits_clear_errmsg();  // the keys not there; an unknown pattern throws next
  const CfaPattern pattern = bayerPatternOf(value, placement, name, "FITS");
  if (shape.channels != 1) unsupported(name, std::string("a filter pattern ('") + value + "') on colour planes");
  return pattern;
}

// What the header of the primary picture says, with where its data end.
struct FitsHeader {
  SampleHeader form;
  std::shared_ptr<FitsMetadata> meta;
  LONGLONG dataEnd = 0;
};

// The header, checked before any pixel memory: against the planes' limit,
// or (SizeLimit::Rows) only against what rows need. `fileBytes` is the
// file's length.
FitsHeader readHeader(fitsfile* f, const std::string& name, std::size_t fileBytes, std::size_t maxPixelBytes,
                      SizeLimit limit) {
  int status = 0, bitpix = 0, naxis = 0;
  long naxes[3] = {0, 0, 0};
  if (fits_get_img_param(f, 3, &bitpix, &naxis, naxes, &status)) damaged(name, status);
  SampleShape shape;
  switch (bitpix) {
    case BYTE_IMG: shape.kind = SampleType::UInt8; break;
    case SHORT_IMG: shape.kind = SampleType::Int16; break;
    case LONG_IMG: shape.kind = SampleType::Int32; break;
    case FLOAT_IMG: shape.kind = SampleType::Float32; break;
    case DOUBLE_IMG: shape.kind = SampleType::Float64; break;
    default: unsupported(name, "BITPIX = " + std::to_string(bitpix));
  }
  if (naxis == 3 && naxes[2] == 3) {
    shape.channels = shape.colourChannels = 3;
    shape.planar = true;
  } else if (naxis != 2) {
    unsupported(name, naxis == 3 ? "NAXIS3 = " + std::to_string(naxes[2]) + " (3 colour planes are read)"
                                 : "NAXIS = " + std::to_string(naxis) + " (only the primary picture is read)");
  }
  if (naxes[0] <= 0 || naxes[1] <= 0) damaged(name, "a picture of no pixels");
  if (limit == SizeLimit::Planes) {
    checkSamplePictureSize(naxes[0], naxes[1], shape.channels, sampleBytes(shape.kind), maxPixelBytes);
  } else {
    checkStreamedPictureSize(naxes[0], naxes[1], shape.channels, sampleBytes(shape.kind));
  }
  shape.widthPx = static_cast<std::int32_t>(naxes[0]);
  shape.heightPx = static_cast<std::int32_t>(naxes[1]);

  double scale = 1, zero = 0;
  if (fits_read_key(f, TDOUBLE, "BSCALE", &scale, nullptr, &status) == KEY_NO_EXIST) status = 0, scale = 1;
  if (fits_read_key(f, TDOUBLE, "BZERO", &zero, nullptr, &status) == KEY_NO_EXIST) status = 0, zero = 0;
  char rowOrder[FLEN_VALUE] = {};
  if (fits_read_key(f, TSTRING, "ROWORDER", rowOrder, nullptr, &status) == KEY_NO_EXIST) status = 0, rowOrder[0] = 0;
  // BLANK names integer data's missing-value mark; floats have NaN instead.
  LONGLONG blank = 0;
  bool hasBlank = false;
  if (bitpix > 0) {
    if (fits_read_key(f, TLONGLONG, "BLANK", &blank, nullptr, &status) == KEY_NO_EXIST) {
      status = 0;
    } else {
      hasBlank = status == 0;
    }
  }
  // DATAMAX: the physical value at which the sensor or the stack saturates,
  // below the format's own maximum; the star tools take it as full scale.
  double dataMax = 0;
  if (fits_read_key(f, TDOUBLE, "DATAMAX", &dataMax, nullptr, &status) == KEY_NO_EXIST) status = 0, dataMax = 0;
  if (status == VALUE_UNDEFINED || status == BAD_C2D) status = 0, dataMax = 0;  // a blank or text value says nothing
  // The optics, for figures in arcseconds: focal length in mm, pixel size
  // (after binning) in micrometres, under either common keyword.
  // Missing, blank or not a positive number: unknown, never damage.
  const auto optional = [&](const char* key) {
    double v = 0;
    int keyStatus = 0;
    fits_read_key(f, TDOUBLE, key, &v, nullptr, &keyStatus);
    fits_clear_errmsg();
    return keyStatus == 0 && std::isfinite(v) && v > 0 ? v : 0.0;
  };
  const double focalMm = optional("FOCALLEN");
  double pixelUm = optional("XPIXSZ");
  if (pixelUm == 0) pixelUm = optional("PIXSIZE1");
  if (status) damaged(name, status);
  if (scale == 0) damaged(name, "BSCALE = 0");
  shape.bottomUp = std::strcmp(rowOrder, "TOP-DOWN") != 0;
  shape.cfa = readCfa(f, name, shape, rowOrder);

  auto meta = std::make_shared<FitsMetadata>();
  meta->bitpix = bitpix;
  meta->naxes.assign(naxes, naxes + naxis);
  int cards = 0;
  if (fits_get_hdrspace(f, &cards, nullptr, &status)) damaged(name, status);
  for (int i = 1; i <= cards; ++i) {
    char card[FLEN_CARD] = {};
    if (fits_read_record(f, i, card, &status)) damaged(name, status);
    // Each card goes back as it was; CFITSIO would blank characters the
    // standard does not allow, so such a header is refused, not changed;
    // and said to be whole, since it is a writer's Latin-1 byte or
    // lower-case keyword, not damage.
    if (!cardIsClean(card) || fits_test_record(card, &status)) {
      fits_clear_errmsg();
      throw EInvalidGraphic(Msg::PictureNotClean, {name, "FITS", std::to_string(i)});
    }
    meta->cards.emplace_back(card);
    if (std::strncmp(card, "CHECKSUM", 8) == 0 || std::strncmp(card, "DATASUM ", 8) == 0) meta->checksums = true;
  }

  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  if (fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status)) damaged(name, status);
  // CFITSIO's memory driver reads past the end of a short buffer instead of
  // failing; the data must be there before they are read.
  const auto dataBytes = static_cast<LONGLONG>(static_cast<std::size_t>(naxes[0]) * static_cast<std::size_t>(naxes[1]) *
                                               static_cast<std::size_t>(shape.channels) * sampleBytes(shape.kind));
  if (dataStart + dataBytes > static_cast<LONGLONG>(fileBytes)) damaged(name, "the data are cut short");
  // Stored values: the physical ones are the pass's business, and writing
  // back exactly what was read keeps every value bit for bit.
  fits_set_bscale(f, 1.0, 0.0, &status);

  FitsHeader out;
  out.form.shape = shape;
  out.form.scale = scale;
  out.form.zero = zero;
  out.form.hasBlank = hasBlank;
  out.form.blank = static_cast<std::int64_t>(blank);
  // 206265 arcseconds a radian; micrometres over millimetres.
  if (focalMm > 0 && pixelUm > 0) out.form.pixelScaleArcsec = 206.264806 * pixelUm / focalMm;
  if (bitpix > 0) {
    const double top = bitpix == BYTE_IMG ? 255 : bitpix == SHORT_IMG ? 32767 : 2147483647.0;
    const double bottom = bitpix == BYTE_IMG ? 0 : -top - 1;
    out.form.fullScale = std::max(scale * top + zero, scale * bottom + zero);
  }
  if (std::isfinite(dataMax) && dataMax > 0 && (out.form.fullScale == 0 || dataMax < out.form.fullScale))
    out.form.fullScale = dataMax;
  out.form.metadata = meta;
  out.meta = std::move(meta);
  out.dataEnd = dataEnd;
  return out;
}

// Where the stored bytes after the primary picture begin.
std::size_t extensionsStart(LONGLONG dataEnd) { return static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880); }

// CFITSIO inflates gzip, zip, compress and pack files whole in memory before
// any size can be checked, and the result would be written from bytes it
// never understood: such files are refused on their first bytes.
void refuseCompressed(const std::string& name, const std::uint8_t* head, std::size_t size) {
  if (size < 2) return;
  const char* form = nullptr;
  if (head[0] == 0x1f && (head[1] == 0x8b || head[1] == 0x9d || head[1] == 0x1e || head[1] == 0xa0)) {
    form = head[1] == 0x8b ? "gzip" : head[1] == 0x9d ? "compress (.Z)" : head[1] == 0x1e ? "pack" : "LZH";
  } else if (size >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) {
    form = "zip";
  }
  if (form) unsupported(name, std::string(form) + " compression (uncompress the file first)");
}

// Every HDU after the primary one is carried over as stored, so each must be
// whole: a cut-short extension fails the file. Bytes after the last HDU that
// start no extension are carried over as they are. Leaves `f` on the primary.
void checkExtensions(fitsfile* f, const std::string& name, std::size_t fileBytes, LONGLONG primaryEnd,
                     const std::vector<std::uint8_t>& extensions) {
  int status = 0;
  for (std::size_t next = extensionsStart(primaryEnd); next < fileBytes;) {
    const std::size_t at = next - extensionsStart(primaryEnd);
    const bool extension = extensions.size() >= at + 8 && std::memcmp(extensions.data() + at, "XTENSION", 8) == 0;
    if (!extension) break;
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_movrel_hdu(f, 1, nullptr, &status) || fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status)) {
      damaged(name, "an extension is cut short");
    }
    if (dataEnd > static_cast<LONGLONG>(fileBytes)) damaged(name, "an extension is cut short");
    next = extensionsStart(dataEnd);
  }
  if (fits_movabs_hdu(f, 1, nullptr, &status)) damaged(name, status);
}

// `extensionsOf(offset)` gives the stored bytes from `offset` to the end.
template <class ExtensionsOf>
SamplePicture decode(fitsfile* f, const std::string& name, std::size_t fileBytes, const ExtensionsOf& extensionsOf,
                     std::size_t maxPixelBytes) {
  FitsHeader header = readHeader(f, name, fileBytes, maxPixelBytes, SizeLimit::Planes);
  const SampleShape& shape = header.form.shape;
  SamplePicture picture(shape);
  int status = 0;
  const LONGLONG count = static_cast<LONGLONG>(shape.widthPx) * shape.heightPx * (shape.planar ? 3 : 1);
  if (fits_read_img(f, dataTypeOf(header.meta->bitpix), 1, count, nullptr, picture.data(), nullptr, &status)) {
    damaged(name, status);
  }
  header.meta->extensions = extensionsOf(extensionsStart(header.dataEnd));
  checkExtensions(f, name, fileBytes, header.dataEnd, header.meta->extensions);
  picture.scale = header.form.scale;
  picture.zero = header.form.zero;
  picture.hasBlank = header.form.hasBlank;
  picture.blank = header.form.blank;
  picture.fullScale = header.form.fullScale;
  picture.pixelScaleArcsec = header.form.pixelScaleArcsec;
  picture.metadata = std::move(header.form.metadata);
  return picture;
}

// The bytes of a file from `offset` to its end.
std::vector<std::uint8_t> bytesFrom(int fd, std::size_t offset) {
  std::vector<std::uint8_t> rest;
  std::uint8_t buffer[65536];
  for (off_t at = static_cast<off_t>(offset);;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    rest.insert(rest.end(), buffer, buffer + n);
    at += n;
  }
  return rest;
}

// CFITSIO reads the file through the descriptor we opened and checked, never
// by its name again: a name swapped for a FIFO cannot hang the read, a long
// path is no concern, and reads stay in 2880-byte records as with the disk
// driver (no copy of the whole file). The driver's handle is the descriptor;
// its offset is CFITSIO's alone (everything else here uses pread).
int fdDriverOpen(char* filename, int, int* handle) {
  char* end = nullptr;
  const long fd = std::strtol(filename, &end, 10);
  if (end == filename || *end || fd < 0) return FILE_NOT_OPENED;
  *handle = static_cast<int>(fd);
  return 0;
}
int fdDriverClose(int) { return 0; }
int fdDriverSize(int handle, LONGLONG* size) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return READ_ERROR;
  *size = static_cast<LONGLONG>(st.st_size);
  return 0;
}
int fdDriverSeek(int handle, LONGLONG offset) {
  return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? SEEK_ERROR : 0;
}
int fdDriverRead(int handle, void* buffer, long bytes) {
  auto* at = static_cast<char*>(buffer);
  for (long left = bytes; left > 0;) {
    const ssize_t n = ::read(handle, at, static_cast<std::size_t>(left));
    if (n <= 0) return READ_ERROR;
    at += n;
    left -= n;
  }
  return 0;
}
int fdDriverWrite(int, void*, long) { return WRITE_ERROR; }

const char kFdDriver[] = "destreakfd://";

FitsHandle openDescriptor(const RegularFile& file, const std::string& path) {
  int status = 0;
  static std::once_flag registered;
  static int registration = 0;
  std::call_once(registered, [] {
    fits_init_cfitsio();
    char prefix[sizeof kFdDriver];
    std::memcpy(prefix, kFdDriver, sizeof kFdDriver);
    registration = fits_register_driver(prefix, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fdDriverOpen,
                                        nullptr, nullptr, fdDriverClose, nullptr, fdDriverSize, nullptr, fdDriverSeek,
                                        fdDriverRead, fdDriverWrite);
  });
  if (registration) damaged(path, registration);
  std::uint8_t head[4] = {};
  const ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
  refuseCompressed(path, head, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::string name = kFdDriver + std::to_string(file.fd());
  fitsfile* raw = nullptr;
  if (fits_open_file(&raw, name.c_str(), READONLY, &status)) {
    if (raw) FitsCloser{}(raw);
    damaged(path, status);
  }
  return FitsHandle(raw);
}

}  // namespace

SamplePicture readFitsFile(const std::string& path) {
  // Opened once, by us, for the message and the checks; CFITSIO reads
  // through that descriptor.
  const RegularFile file = openRegularFile(path);
  FitsHandle f = openDescriptor(file, path);
  return decode(f.get(), path, static_cast<std::size_t>(file.sizeBytes()),
                [&](std::size_t offset) { return bytesFrom(file.fd(), offset); }, SIZE_MAX);
}

SamplePicture readFitsBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes) {
  refuseCompressed(name, bytes, size);
  // CFITSIO's memory driver reads whole 2880-byte records and may touch the
  // bytes past the end of a file whose length is not a multiple of 2880;
  // those bytes are padding here, and the file keeps its true length.
  std::vector<std::uint8_t> padded(size + 2 * 2880);
  if (size > 0) std::memcpy(padded.data(), bytes, size);
  int status = 0;
  fitsfile* raw = nullptr;
  void* memory = padded.data();
  std::size_t memorySize = size;
  if (fits_open_memfile(&raw, name.c_str(), READONLY, &memory, &memorySize, 0, nullptr, &status)) {
    if (raw) FitsCloser{}(raw);
    damaged(name, status);
  }
  FitsHandle f(raw);
  return decode(f.get(), name, size, [&](std::size_t offset) {
    return offset < size ? std::vector<std::uint8_t>(bytes + offset, bytes + size) : std::vector<std::uint8_t>{};
  }, maxPixelBytes);
}

ByteBuffer encodeFits(const SamplePicture& picture, const std::string& name, const std::string& history) {
  const auto* meta = dynamic_cast<const FitsMetadata*>(picture.metadata.get());
  if (!meta) throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", "the picture was not read from a FITS file"});
  auto fail = [&](int status) -> void { throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", statusText(status)}); };
  // CFITSIO grows the memory file with realloc; it is ours once closed.
  std::size_t capacity = picture.dataBytes() + 2880 * (meta->cards.size() / 36 + 2);
  void* memory = std::malloc(capacity);
  if (!memory) throw EOutOfMemory(Msg::OutOfMemory);
  struct Freer {
    void** p;
    ~Freer() { std::free(*p); }
  } freer{&memory};
  int status = 0;
  fitsfile* raw = nullptr;
  if (fits_create_memfile(&raw, &memory, &capacity, 2880 * 64, std::realloc, &status)) fail(status);
  FitsHandle f(raw);
  // The cards as they were (the structure ones included), then the step;
  // CFITSIO then reads the structure back from them.
  fits_create_hdu(f.get(), &status);
  for (const std::string& card : meta->cards) fits_write_record(f.get(), card.c_str(), &status);
  fits_write_history(f.get(), history.c_str(), &status);
  fits_set_hdustruc(f.get(), &status);
  fits_set_bscale(f.get(), 1.0, 0.0, &status);
  if (status) fail(status);
  // CFITSIO may swap bytes in the buffer it is given: hand it copies.
  const std::size_t sampleBytes = picture.sampleBytes();
  const std::size_t total = picture.dataBytes() / sampleBytes;
  const std::size_t chunk = std::size_t{1} << 18;
  std::vector<std::byte> scratch(std::min(total, chunk) * sampleBytes);
  for (std::size_t first = 0; first < total; first += chunk) {
    const std::size_t n = std::min(chunk, total - first);
    std::memcpy(scratch.data(), picture.data() + first * sampleBytes, n * sampleBytes);
    if (fits_write_img(f.get(), dataTypeOf(meta->bitpix), static_cast<LONGLONG>(first + 1), static_cast<LONGLONG>(n),
                       scratch.data(), &status)) {
      fail(status);
    }
  }
  if (meta->checksums && fits_write_chksum(f.get(), &status)) fail(status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  if (fits_flush_file(f.get(), &status) || fits_get_hduaddrll(f.get(), &headStart, &dataStart, &dataEnd, &status)) {
    fail(status);
  }
  f.reset();  // closes; `memory` and `capacity` now hold the file
  const std::size_t length = std::min<std::size_t>(capacity, static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880));
  ByteBuffer out;
  out.reserve(length + meta->extensions.size());
  out.writeAt(0, memory, length);
  out.writeAt(length, meta->extensions.data(), meta->extensions.size());
  return out;
}

void writeFitsFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                   const std::string& sourcePath) {
  AtomicFile file(path, sourcePath);
  const ByteBuffer bytes = encodeFits(picture, path, history);
  file.write(bytes.data(), bytes.size());
  file.commit();
}

namespace {

class FitsRowReader final : public SampleRowReader {
 public:
  explicit FitsRowReader(const std::string& path) : path_(path), file_(openRegularFile(path)), f_(openDescriptor(file_, path)) {
    const auto fileBytes = static_cast<std::size_t>(file_.sizeBytes());
    header_ = readHeader(f_.get(), path_, fileBytes, SIZE_MAX, SizeLimit::Rows);
    header_.meta->extensions = bytesFrom(file_.fd(), extensionsStart(header_.dataEnd));
    checkExtensions(f_.get(), path_, fileBytes, header_.dataEnd, header_.meta->extensions);
  }
  const SampleHeader& header() const noexcept override { return header_.form; }
  // The checksums cover the header, which is written first: such files are
  // written whole.
  bool streams() const noexcept override { return !header_.meta->checksums; }
  void readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) override {
    const SampleShape& shape = header_.form.shape;
    const LONGLONG w = shape.widthPx;
    const LONGLONG first = (static_cast<LONGLONG>(plane) * shape.heightPx + row) * w + 1;
    int status = 0;
    if (fits_read_img(f_.get(), dataTypeOf(header_.meta->bitpix), first, count * w, nullptr, out, nullptr, &status)) {
      damaged(path_, status);
    }
  }

 private:
  std::string path_;
  RegularFile file_;
  FitsHandle f_;
  FitsHeader header_;
};

// The header as CFITSIO writes it from the cards: each card padded to 80
// characters, the HISTORY text on cards of at most 72 characters, END,
// then spaces to a whole record of 2880 bytes.
std::string headerBytes(const FitsMetadata& meta, const std::string& history) {
  std::string out;
  auto card = [&](std::string text) {
    text.resize(80, ' ');
    out += text;
  };
  for (const std::string& c : meta.cards) card(c);
  for (std::size_t at = 0; at < history.size(); at += 72) card("HISTORY " + history.substr(at, 72));
  card("END");
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  return out;
}

class FitsRowWriter final : public SampleRowWriter {
 public:
  FitsRowWriter(const std::string& path, const SampleHeader& header, const std::string& history,
                const std::string& sourcePath)
      : header_(header), target_(path, sourcePath) {
    meta_ = dynamic_cast<const FitsMetadata*>(header.metadata.get());
    if (!meta_ || meta_->checksums) {
      throw EWriteError(Msg::PictureEncodeFailed, {path, "FITS", "the picture was not read from a FITS file"});
    }
    const std::string head = headerBytes(*meta_, history);
    target_.write(head.data(), head.size());
  }
  void writeRows(std::int32_t, std::int32_t, std::int32_t count, const std::byte* rows) override {
    // FITS stores every sample big-endian.
    const std::size_t bytesPerSample = sampleBytes(header_.shape.kind);
    const std::size_t bytes = static_cast<std::size_t>(count) * header_.rowBytes();
    swapped_.resize(bytes);
    copySwapped(rows, swapped_.data(), bytes, bytesPerSample);
    target_.write(swapped_.data(), bytes);
    dataBytes_ += bytes;
  }
  void commit() override {
    // The data unit ends on a whole record, filled with zeros.
    static const std::byte kZeros[2880] = {};
    target_.write(kZeros, (2880 - dataBytes_ % 2880) % 2880);
    target_.write(meta_->extensions.data(), meta_->extensions.size());
    target_.commit();
  }

 private:
  SampleHeader header_;
  const FitsMetadata* meta_ = nullptr;
  AtomicFile target_;
  std::vector<std::byte> swapped_;
  std::size_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<SampleRowReader> openFitsRows(const std::string& path) { return std::make_unique<FitsRowReader>(path); }

std::unique_ptr<SampleRowWriter> createFitsRows(const std::string& path, const SampleHeader& header,
                                                const std::string& history, const std::string& sourcePath) {
  return std::make_unique<FitsRowWriter>(path, header, history, sourcePath);
}

}  // namespace destreak
