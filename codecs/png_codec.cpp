#include "codecs/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/png_idat.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak {
namespace {

struct TextChunk {
  int compression = PNG_TEXT_COMPRESSION_NONE;
  std::string key, text, lang, langKey;
};

struct UnknownChunk {
  png_byte name[5] = {};
  std::vector<png_byte> data;
  png_byte location = 0;
};

struct PngMetadata : FormatMetadata {
  int bitDepth = 8, colorType = PNG_COLOR_TYPE_GRAY, interlace = PNG_INTERLACE_NONE;
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;  // tRNS of a palette picture
  bool hasTransColour = false;
  png_color_16 transColour{};          // tRNS of a grey or RGB picture
  bool hasGamma = false;
  png_fixed_point gamma = 0;
  bool hasChrm = false;
  png_fixed_point chrm[8] = {};
  bool hasSrgb = false;
  int srgbIntent = 0;
  bool hasIcc = false;
  std::string iccName;
  std::vector<png_byte> iccProfile;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = 0;
  bool hasTime = false;
  png_time time{};
  bool hasBackground = false;
  png_color_16 background{};
  bool hasSbit = false;
  png_color_8 sbit{};
  std::vector<png_byte> exif;
  // The astronomer's chunks: the picture's offset on the page (oFFs), its
  // physical scale (sCAL, kept as the text the file has), the calibration
  // of its samples to a physical quantity (pCAL) and suggested palettes
  // (sPLT). The standard puts each before the first IDAT, as libpng writes
  // them.
  bool hasOffset = false;
  png_int_32 offsetX = 0, offsetY = 0;
  int offsetUnit = 0;
  bool hasScale = false;
  int scaleUnit = 0;
  std::string scaleWidth, scaleHeight;
  bool hasCalibration = false;
  std::string calibrationPurpose, calibrationUnits;
  png_int_32 calibrationX0 = 0, calibrationX1 = 0;
  int calibrationType = 0;
  std::vector<std::string> calibrationParameters;
  struct SuggestedPalette {
    std::string name;
    png_byte depth = 8;
    std::vector<png_sPLT_entry> entries;
  };
  std::vector<SuggestedPalette> suggestedPalettes;
  std::vector<TextChunk> textsBefore, textsAfter;
  std::vector<UnknownChunk> unknown;
};

// What a reader inflates and keeps beside the pixels: texts, the colour
// profile, eXIf and the chunks libpng does not know. libpng caps each chunk
// but keeps up to a thousand of them, so a small file of compressed texts
// could take tens of gigabytes and minutes; the whole is held to a budget
// in proportion to the picture instead. What libpng allocates while it
// handles an ancillary chunk is spent from it (an inflated text is
// allocated at its inflated size, whatever it holds), and the cap on the
// next chunk, inflated or raw, is what is left.
struct MetadataBudget {
  std::size_t limitBytes = 0, usedBytes = 0;
  std::size_t chunkCapBytes = 0;  // the cap on one chunk when the budget allows it
  std::size_t nextChunkAt = 8;    // the offset of the next chunk's header, after the signature
  bool counting = false;          // an ancillary chunk is being handled
  bool tight = false;             // the cap on the next chunk is what is left of the budget
  bool exceeded = false;
};

png_voidp budgetMalloc(png_structp png, png_alloc_size_t size) {
  auto* b = static_cast<MetadataBudget*>(png_get_mem_ptr(png));
  if (b && b->counting) {
    if (size > b->limitBytes - b->usedBytes) {
      b->exceeded = true;
      return nullptr;
    }
    b->usedBytes += size;
  }
  return std::malloc(size);
}

void budgetFree(png_structp, png_voidp p) { std::free(p); }

// libpng reports through these; the error one keeps the text and jumps back
// to the setjmp of the step that was running, so nothing is printed.
struct Diagnostics {
  char firstError[256] = {};
  MetadataBudget* budget = nullptr;  // reading only
};

// libpng names the chunk at the head of its message ("zTXt: truncated").
// With the budget nearly spent, a chunk it refuses for its size or stops
// inflating (a warning, after which it would drop the chunk) is one the
// budget does not cover: the file is refused rather than kept without it.
void noteBudgetFault(Diagnostics* d, png_const_charp message) {
  if (!d || !d->budget || !d->budget->tight || !message) return;
  const bool inflated = std::strncmp(message, "zTXt", 4) == 0 || std::strncmp(message, "iTXt", 4) == 0 ||
                        std::strncmp(message, "iCCP", 4) == 0;
  if (inflated || std::strstr(message, "too large") || std::strstr(message, "memory")) d->budget->exceeded = true;
}

void onError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Diagnostics*>(png_get_error_ptr(png));
  noteBudgetFault(d, message);
  if (d && d->firstError[0] == 0) std::snprintf(d->firstError, sizeof d->firstError, "%s", message ? message : "");
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  noteBudgetFault(static_cast<Diagnostics*>(png_get_error_ptr(png)), message);
}

// Before every read: refuses the file once the budget is spent, and caps
// the next chunk at what is left.
void spendBudget(png_structp png, MetadataBudget& b) {
  if (b.exceeded) png_error(png, "more metadata than the picture's budget");
  const std::size_t left = b.limitBytes - b.usedBytes;
  b.tight = left < b.chunkCapBytes;
  // Zero would mean no cap at all.
  png_set_chunk_malloc_max(png, std::max<std::size_t>(1, std::min(left, b.chunkCapBytes)));
}

// After a read: libpng reads each chunk's length and type as one 8-byte
// read at the chunk's offset, which tells which chunk it handles next.
void followChunks(MetadataBudget& b, std::size_t offset, const png_byte* bytes, std::size_t count) {
  if (offset != b.nextChunkAt || count < 8) return;
  const std::size_t length = (std::size_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  b.nextChunkAt += 12 + length;
  b.counting = (bytes[4] & 0x20) != 0;  // a lower-case first letter: ancillary
}

// The source's bytes, for png_set_read_fn.
struct Input {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0, pos = 0;
  int fd = -1;
};

// Bytes [offset, offset + count) of the input; false past its end.
bool readAt(const Input& in, std::size_t offset, std::uint8_t* out, std::size_t count) {
  if (offset > in.size || count > in.size - offset) return false;
  if (in.fd < 0) {
    std::memcpy(out, in.bytes + offset, count);
    return true;
  }
  return ::pread(in.fd, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

// libpng takes a chunk at the length it claims and allocates that much
// before reading it (it only warns when the length is absurd), so the chunk
// list is walked first: every chunk must lie within the file, and one that
// is not pixel data must stay below `maxChunkBytes`.
const char* chunkListFault(const Input& in, std::size_t maxChunkBytes) {
  std::size_t at = 8;  // after the signature
  std::uint8_t head[8];
  while (readAt(in, at, head, 8)) {
    const std::size_t length = (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (length > in.size - at - 8 || in.size - at - 8 - length < 4) return "a chunk is cut short";
    if (!idat && length > maxChunkBytes) return "a chunk claims far more bytes than it may hold";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return nullptr;
    at += 12 + length;
  }
  return nullptr;  // libpng reports the missing end itself
}

// The budget for what is inflated and kept beside the pixels: a quarter of
// the picture's own bytes, so that metadata never adds more than that to
// what the picture costs anyway, and never below 32 MiB. libpng allocates a
// chunk up to three times while it reads it (the raw bytes, the inflated or
// parsed form, the copy it keeps), so the floor still covers the large
// colour profiles and XMP packets real writers put in small pictures. The
// size comes from IHDR (the first chunk), before libpng reads any other.
std::size_t metadataBudgetBytes(const Input& in) {
  constexpr std::size_t kFloorBytes = std::size_t{32} << 20;
  std::uint8_t ihdr[18];
  if (!readAt(in, 8, ihdr, sizeof ihdr) || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return kFloorBytes;
  const auto be32 = [](const std::uint8_t* b) { return (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]; };
  const int depth = ihdr[16], colour = ihdr[17];
  const int channels = colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : colour == PNG_COLOR_TYPE_RGB ? 3
                       : colour == PNG_COLOR_TYPE_GRAY ? 1 : 4;  // a palette is held as RGBA at most
  const double pixelBytes = double(be32(ihdr + 8)) * be32(ihdr + 12) * channels * (depth > 8 ? 2 : 1);
  return std::max(kFloorBytes, static_cast<std::size_t>(std::min(pixelBytes / 4, double(SIZE_MAX / 2))));
}

void readBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  auto* budget = static_cast<MetadataBudget*>(png_get_mem_ptr(png));
  if (budget) spendBudget(png, *budget);
  const std::size_t offset = in->pos;
  if (in->fd >= 0) {
    std::size_t done = 0;
    while (done < count) {
      // At our own offset, whatever the descriptor's: the chunk offsets
      // the budget follows are counted from the signature.
      const ssize_t n = ::pread(in->fd, out + done, count - done, static_cast<off_t>(in->pos + done));
      if (n <= 0) png_error(png, "the file ends too soon");
      done += static_cast<std::size_t>(n);
    }
  } else {
    if (count > in->size - in->pos) png_error(png, "the file ends too soon");
    std::memcpy(out, in->bytes + in->pos, count);
  }
  in->pos += count;
  if (budget) followChunks(*budget, offset, out, count);
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr, end = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, &info, &end); }
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, channels = 0, rowBytes = 0;
  // A palette's tRNS, taken before png_set_tRNS_to_alpha consumes it.
  png_byte paletteAlpha[PNG_MAX_PALETTE_LENGTH] = {};
  int paletteAlphaCount = 0;
};

// The steps that may longjmp hold nothing with a destructor.
bool readHeader(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
  if (h->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha) {
      h->paletteAlphaCount = std::clamp(alphaCount, 0, PNG_MAX_PALETTE_LENGTH);
      std::memcpy(h->paletteAlpha, alpha, static_cast<std::size_t>(h->paletteAlphaCount));
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  } else if (h->bitDepth < 8) {
    png_set_packing(png);  // one byte per value, not stretched
  }
  if (h->bitDepth == 16) png_set_swap(png);  // PNG stores 16-bit samples big-endian
  if (h->interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  h->channels = png_get_channels(png, info);
  h->rowBytes = static_cast<int>(png_get_rowbytes(png, info));
  return true;
}

bool readPixels(png_structp png, png_infop end, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, end);
  return true;
}

std::vector<TextChunk> textsOf(png_structp png, png_infop info) {
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  std::vector<TextChunk> out;
  for (int i = 0; i < count; ++i) {
    TextChunk t;
    t.compression = texts[i].compression;
    t.key = texts[i].key ? texts[i].key : "";
    t.text = texts[i].text ? std::string(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                                            ? texts[i].itxt_length : texts[i].text_length)
                           : "";
    t.lang = texts[i].lang ? texts[i].lang : "";
    t.langKey = texts[i].lang_key ? texts[i].lang_key : "";
    out.push_back(std::move(t));
  }
  return out;
}

void appendUnknownChunks(png_structp png, png_infop from, PngMetadata& m) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, from, &chunks);
  for (int i = 0; i < count; ++i) {
    UnknownChunk c;
    std::memcpy(c.name, chunks[i].name, 5);
    c.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
    c.location = chunks[i].location;
    m.unknown.push_back(std::move(c));
  }
}

void collectMetadata(png_structp png, png_infop info, png_infop end, PngMetadata& m) {
  if (m.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count)) m.palette.assign(palette, palette + count);
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p trans = nullptr;
  // A palette's tRNS is taken with the header (readHeader).
  if (m.colorType != PNG_COLOR_TYPE_PALETTE && png_get_tRNS(png, info, &alpha, &alphaCount, &trans)) {
    if (trans) {
      m.hasTransColour = true;
      m.transColour = *trans;
    }
  }
  m.hasGamma = png_get_gAMA_fixed(png, info, &m.gamma) != 0;
  m.hasChrm = png_get_cHRM_fixed(png, info, &m.chrm[0], &m.chrm[1], &m.chrm[2], &m.chrm[3], &m.chrm[4], &m.chrm[5],
                                 &m.chrm[6], &m.chrm[7]) != 0;
  m.hasSrgb = png_get_sRGB(png, info, &m.srgbIntent) != 0;
  png_charp iccName = nullptr;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  int iccCompression = 0;
  if (png_get_iCCP(png, info, &iccName, &iccCompression, &profile, &profileLength)) {
    m.hasIcc = true;
    m.iccName = iccName ? iccName : "";
    m.iccProfile.assign(profile, profile + profileLength);
  }
  m.hasPhys = png_get_pHYs(png, info, &m.physX, &m.physY, &m.physUnit) != 0;
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) && time) m.hasTime = true, m.time = *time;
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) && background) m.hasBackground = true, m.background = *background;
  png_color_8p sbit = nullptr;
  if (png_get_sBIT(png, info, &sbit) && sbit) m.hasSbit = true, m.sbit = *sbit;
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif) m.exif.assign(exif, exif + exifLength);
  m.hasOffset = png_get_oFFs(png, info, &m.offsetX, &m.offsetY, &m.offsetUnit) != 0;
  png_charp scaleWidth = nullptr, scaleHeight = nullptr;
  if (png_get_sCAL_s(png, info, &m.scaleUnit, &scaleWidth, &scaleHeight) && scaleWidth && scaleHeight) {
    m.hasScale = true, m.scaleWidth = scaleWidth, m.scaleHeight = scaleHeight;
  }
  png_charp purpose = nullptr, units = nullptr;
  png_charpp parameters = nullptr;
  int parameterCount = 0;
  if (png_get_pCAL(png, info, &purpose, &m.calibrationX0, &m.calibrationX1, &m.calibrationType, &parameterCount, &units,
                   &parameters) &&
      purpose && units) {
    m.hasCalibration = true, m.calibrationPurpose = purpose, m.calibrationUnits = units;
    for (int i = 0; i < parameterCount; ++i) m.calibrationParameters.emplace_back(parameters[i] ? parameters[i] : "");
  }
  png_sPLT_tp palettes = nullptr;
  const int paletteCount = png_get_sPLT(png, info, &palettes);
  for (int i = 0; i < paletteCount; ++i) {
    const png_sPLT_t& p = palettes[i];
    m.suggestedPalettes.push_back({p.name ? p.name : "", p.depth, {p.entries, p.entries + p.nentries}});
  }
  m.textsBefore = textsOf(png, info);
  appendUnknownChunks(png, info, m);
  // The chunks after the rows, once they are read.
  if (end) {
    m.textsAfter = textsOf(png, end);
    appendUnknownChunks(png, end, m);
  }
}

[[noreturn]] void damaged(const std::string& name, const Diagnostics& d) {
  if (d.budget && d.budget->exceeded) {
    throw EInvalidGraphic(Msg::PictureUnsupported,
                          {name, "PNG", "more text, colour profile and unknown chunk data than their picture's budget"});
  }
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "PNG", d.firstError[0] ? d.firstError : "unreadable"});
}

bool readSomeRows(png_structp png, png_bytepp rows, png_uint_32 count) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_rows(png, rows, nullptr, count);
  return true;
}

bool readEnd(png_structp png, png_infop end) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, end);
  return true;
}

// A PNG file from its signature to its last chunk: the header read and
// checked before any pixel memory, then the rows.
class Decoder {
 public:
  Decoder(Input& input, const std::string& name, std::size_t maxPixelBytes, SizeLimit limit) : name_(name) {
    const std::size_t maxChunkBytes = std::min<std::size_t>(maxPixelBytes, std::size_t{64} << 20);
    budget_.limitBytes = metadataBudgetBytes(input);
    budget_.chunkCapBytes = maxChunkBytes;
    d_.budget = &budget_;
    h_.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d_, onError, onWarning, &budget_, budgetMalloc,
                                      budgetFree);
    if (!h_.png) throw EOutOfMemory(Msg::OutOfMemory);
    h_.info = png_create_info_struct(h_.png);
    h_.end = png_create_info_struct(h_.png);
    if (!h_.info || !h_.end) throw EOutOfMemory(Msg::OutOfMemory);
    if (const char* fault = chunkListFault(input, maxChunkBytes)) {
      std::snprintf(d_.firstError, sizeof d_.firstError, "%s", fault);
      damaged(name, d_);
    }
    png_set_read_fn(h_.png, &input, readBytes);
    // Our own limit is checked below with its own message; libpng's would
    // refuse first with a less helpful one.
    png_set_user_limits(h_.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // A chunk is allocated at the length it claims before it is read; colour
    // profiles and texts stay far below this.
    png_set_chunk_malloc_max(h_.png, maxChunkBytes);
    if (!readHeader(h_.png, h_.info, &header_)) damaged(name, d_);
    const std::size_t sampleBytes = header_.bitDepth == 16 ? 2 : 1;
    if (limit == SizeLimit::Planes) {
      checkSamplePictureSize(header_.width, header_.height, header_.channels, sampleBytes, maxPixelBytes);
    } else {
      checkStreamedPictureSize(header_.width, header_.height, header_.channels, sampleBytes);
    }
    SampleShape& shape = form_.shape;
    shape.kind = header_.bitDepth == 16 ? SampleType::UInt16 : SampleType::UInt8;
    shape.widthPx = static_cast<std::int32_t>(header_.width);
    shape.heightPx = static_cast<std::int32_t>(header_.height);
    shape.channels = header_.channels;
    shape.colourChannels = header_.channels >= 3 ? 3 : 1;
    if (static_cast<std::size_t>(header_.rowBytes) != form_.rowBytes()) damaged(name, d_);
    form_.fullScale = header_.colorType == PNG_COLOR_TYPE_PALETTE ? 255 : (1 << header_.bitDepth) - 1;
    meta_ = std::make_shared<PngMetadata>();
    meta_->bitDepth = header_.bitDepth;
    meta_->colorType = header_.colorType;
    meta_->interlace = header_.interlace;
    meta_->paletteAlpha.assign(header_.paletteAlpha, header_.paletteAlpha + header_.paletteAlphaCount);
    form_.metadata = meta_;
  }

  const SampleHeader& form() const noexcept { return form_; }
  bool interlaced() const noexcept { return header_.interlace != PNG_INTERLACE_NONE; }

  // Every row, and what follows them: the whole-picture read.
  void readAll(png_bytepp rows) {
    if (!readPixels(h_.png, h_.end, rows)) damaged(name_, d_);
    collectMetadata(h_.png, h_.info, h_.end, *meta_);
  }

  // The chunks before the rows, so that a writer can start; then the rows
  // in order, a band at a time, and after the last one the chunks after
  // them.
  void readFrontMetadata() { collectMetadata(h_.png, h_.info, nullptr, *meta_); }
  void readRows(std::int32_t row, std::int32_t count, std::byte* out) {
    if (row != nextRow_) throw std::logic_error("PNG rows are read in order");
    rowPointers_.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      rowPointers_[static_cast<std::size_t>(i)] = reinterpret_cast<png_bytep>(out) + static_cast<std::size_t>(i) * form_.rowBytes();
    }
    if (!readSomeRows(h_.png, rowPointers_.data(), static_cast<png_uint_32>(count))) damaged(name_, d_);
    nextRow_ += count;
    if (nextRow_ == form_.shape.heightPx) {
      if (!readEnd(h_.png, h_.end)) damaged(name_, d_);
      meta_->textsAfter = textsOf(h_.png, h_.end);
      appendUnknownChunks(h_.png, h_.end, *meta_);
    }
  }

 private:
  const std::string& name_;
  MetadataBudget budget_;
  Diagnostics d_;
  ReadHandles h_;
  Header header_;
  SampleHeader form_;
  std::shared_ptr<PngMetadata> meta_;
  std::vector<png_bytep> rowPointers_;
  std::int32_t nextRow_ = 0;
};

SamplePicture decode(Input& input, const std::string& name, std::size_t maxPixelBytes) {
  Decoder decoder(input, name, maxPixelBytes, SizeLimit::Planes);
  SamplePicture picture(decoder.form().shape);
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.shape().heightPx));
  for (std::int32_t y = 0; y < picture.shape().heightPx; ++y) {
    rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(picture.storedRow(0, y));
  }
  decoder.readAll(rows.data());
  picture.fullScale = decoder.form().fullScale;
  picture.metadata = decoder.form().metadata;
  return picture;
}

// --- writing ---

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr, end = nullptr;
  ~WriteHandles() {
    if (end) png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
  }
};

// Where the encoded bytes go: a buffer, or the result file as they come.
struct Output {
  ByteBuffer* buffer = nullptr;
  AtomicFile* file = nullptr;
  std::exception_ptr failure;  // what the file threw, rethrown once libpng returns
};

void writeBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  if (out->file) {
    try {
      out->file->write(bytes, count);
    } catch (...) {
      out->failure = std::current_exception();
      png_error(png, "the file could not be written");
    }
    return;
  }
  try {
    out->buffer->writeAt(out->buffer->size(), bytes, count);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

void flushBytes(png_structp) {}

// A write struct and its two infos, writing to `out`.
void openWriteHandles(WriteHandles& h, Diagnostics& d, Output& out) {
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
  if (!h.png) throw EOutOfMemory(Msg::OutOfMemory);
  h.info = png_create_info_struct(h.png);
  h.end = png_create_info_struct(h.png);
  if (!h.info || !h.end) throw EOutOfMemory(Msg::OutOfMemory);
  png_set_write_fn(h.png, &out, writeBytes, flushBytes);
}

// libpng's view of our texts (it copies them when they are set), built
// before the step that may longjmp.
std::vector<png_text> pngTexts(const std::vector<TextChunk>& texts) {
  std::vector<png_text> out(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out[i].compression = texts[i].compression;
    out[i].key = const_cast<png_charp>(texts[i].key.c_str());
    out[i].text = const_cast<png_charp>(texts[i].text.c_str());
    out[i].text_length = texts[i].text.size();
    out[i].lang = const_cast<png_charp>(texts[i].lang.c_str());
    out[i].lang_key = const_cast<png_charp>(texts[i].langKey.c_str());
  }
  return out;
}

bool setChunks(png_structp png, png_infop info, const PngMetadata& m, png_uint_32 w, png_uint_32 h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, w, h, m.bitDepth, m.colorType, m.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!m.palette.empty()) png_set_PLTE(png, info, m.palette.data(), static_cast<int>(m.palette.size()));
  if (!m.paletteAlpha.empty()) {
    png_set_tRNS(png, info, m.paletteAlpha.data(), static_cast<int>(m.paletteAlpha.size()), nullptr);
  } else if (m.hasTransColour) {
    png_set_tRNS(png, info, nullptr, 0, &m.transColour);
  }
  if (m.hasGamma) png_set_gAMA_fixed(png, info, m.gamma);
  if (m.hasChrm) {
    png_set_cHRM_fixed(png, info, m.chrm[0], m.chrm[1], m.chrm[2], m.chrm[3], m.chrm[4], m.chrm[5], m.chrm[6], m.chrm[7]);
  }
  if (m.hasSrgb) png_set_sRGB(png, info, m.srgbIntent);
  if (m.hasIcc) {
    png_set_iCCP(png, info, m.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, m.iccProfile.data(),
                 static_cast<png_uint_32>(m.iccProfile.size()));
  }
  if (m.hasPhys) png_set_pHYs(png, info, m.physX, m.physY, m.physUnit);
  if (m.hasTime) png_set_tIME(png, info, &m.time);
  if (m.hasBackground) png_set_bKGD(png, info, &m.background);
  if (m.hasSbit) png_set_sBIT(png, info, &m.sbit);
  if (!m.exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(m.exif.size()), const_cast<png_bytep>(m.exif.data()));
  return true;
}

// libpng's views of the oFFs, sCAL, pCAL and sPLT values, made before the
// setjmp of setCalibrationChunks (a jump skips destructors). libpng copies
// what it is given; its setters take pointers to non-const.
struct CalibrationViews {
  std::vector<png_charp> parameters;
  std::vector<png_sPLT_t> palettes;
};

CalibrationViews calibrationViews(const PngMetadata& m) {
  CalibrationViews v;
  for (const std::string& p : m.calibrationParameters) v.parameters.push_back(const_cast<png_charp>(p.c_str()));
  for (const auto& p : m.suggestedPalettes) {
    v.palettes.push_back({const_cast<png_charp>(p.name.c_str()), p.depth, const_cast<png_sPLT_entryp>(p.entries.data()),
                          static_cast<png_int_32>(p.entries.size())});
  }
  return v;
}

bool setCalibrationChunks(png_structp png, png_infop info, const PngMetadata& m, CalibrationViews& v) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (m.hasOffset) png_set_oFFs(png, info, m.offsetX, m.offsetY, m.offsetUnit);
  if (m.hasScale) png_set_sCAL_s(png, info, m.scaleUnit, m.scaleWidth.c_str(), m.scaleHeight.c_str());
  if (m.hasCalibration) {
    png_set_pCAL(png, info, m.calibrationPurpose.c_str(), m.calibrationX0, m.calibrationX1, m.calibrationType,
                 static_cast<int>(v.parameters.size()), m.calibrationUnits.c_str(), v.parameters.data());
  }
  if (!v.palettes.empty()) png_set_sPLT(png, info, v.palettes.data(), static_cast<int>(v.palettes.size()));
  return true;
}

bool setMoreChunks(png_structp png, png_infop info, const std::vector<png_text>& textsBefore,
                   const std::vector<png_unknown_chunk>& unknown) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (!textsBefore.empty()) png_set_text(png, info, textsBefore.data(), static_cast<int>(textsBefore.size()));
  if (!unknown.empty()) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, unknown.data(), static_cast<int>(unknown.size()));
  }
  return true;
}

bool writeStart(png_structp png, png_infop info, int bitDepth, bool packed, bool interlaced) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_info(png, info);
  if (bitDepth == 16) png_set_swap(png);
  if (packed) png_set_packing(png);
  if (interlaced) png_set_interlace_handling(png);
  return true;
}

bool writeImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_image(png, rows);
  return true;
}

bool writeSomeRows(png_structp png, png_bytepp rows, png_uint_32 count) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_rows(png, rows, count);
  return true;
}

// A 1 x 1 grey picture's header and row, so that png_write_end will run.
bool writeScratchRow(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_byte row[1] = {0};
  png_write_row(png, row);
  return true;
}

bool writeEnd(png_structp png, png_infop end, const std::vector<png_text>& textsAfter) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (!textsAfter.empty()) png_set_text(png, end, textsAfter.data(), static_cast<int>(textsAfter.size()));
  png_write_end(png, end);
  return true;
}

// A palette picture's pixels back to indices: each colour (and alpha) to
// the lowest index that holds it. The pass only moves pixels, so every
// colour is found.
class PaletteIndices {
 public:
  PaletteIndices(const PngMetadata& m, bool alpha) : alpha_(alpha) {
    for (std::size_t i = m.palette.size(); i-- > 0;) {
      const std::uint32_t a = alpha ? (i < m.paletteAlpha.size() ? m.paletteAlpha[i] : 255) : 0;
      lookup_[m.palette[i].red | (m.palette[i].green << 8) | (m.palette[i].blue << 16) | (a << 24)] = static_cast<png_byte>(i);
    }
  }
  // `count` pixels from `samples`; false when a colour is not in the palette.
  bool map(const std::uint8_t* samples, std::size_t count, png_byte* out) const {
    const std::size_t step = alpha_ ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i, samples += step) {
      const std::uint32_t key =
          samples[0] | (samples[1] << 8) | (samples[2] << 16) | (alpha_ ? std::uint32_t{samples[3]} << 24 : 0);
      const auto found = lookup_.find(key);
      if (found == lookup_.end()) return false;
      out[i] = found->second;
    }
    return true;
  }

 private:
  bool alpha_;
  std::unordered_map<std::uint32_t, png_byte> lookup_;
};

// The result file in the source's form: its chunks, then the rows, given
// in order whole or a band at a time, then the chunks after them.
class Encoder {
 public:
  Encoder(const SampleHeader& form, const std::string& name, Output& out) : form_(form), name_(name), out_(out) {
    meta_ = dynamic_cast<const PngMetadata*>(form.metadata.get());
    if (!meta_) throw EWriteError(Msg::PictureEncodeFailed, {name, "PNG", "the picture was not read from a PNG file"});
    const SampleShape& shape = form.shape;
    if (meta_->colorType == PNG_COLOR_TYPE_PALETTE) palette_.emplace(*meta_, shape.channels == 4);
    unknown_.resize(meta_->unknown.size());
    for (std::size_t i = 0; i < unknown_.size(); ++i) {
      std::memcpy(unknown_[i].name, meta_->unknown[i].name, 5);
      unknown_[i].data = const_cast<png_bytep>(meta_->unknown[i].data.data());
      unknown_[i].size = meta_->unknown[i].data.size();
      unknown_[i].location = meta_->unknown[i].location;
    }
    textsBefore_ = pngTexts(meta_->textsBefore);
    openWriteHandles(h_, d_, out_);
    if (!setChunks(h_.png, h_.info, *meta_, static_cast<png_uint_32>(shape.widthPx),
                   static_cast<png_uint_32>(shape.heightPx))) {
      fail("a chunk was refused");
    }
    if (!setMoreChunks(h_.png, h_.info, textsBefore_, unknown_)) fail("a chunk was refused");
    calibration_ = calibrationViews(*meta_);
    if (!setCalibrationChunks(h_.png, h_.info, *meta_, calibration_)) fail("a chunk was refused");
    if (!writeStart(h_.png, h_.info, meta_->bitDepth, meta_->bitDepth < 8, meta_->interlace != PNG_INTERLACE_NONE)) {
      fail("the pixels were refused");
    }
    // libpng deflates the rows on one thread; a large picture of whole bytes
    // per sample, not interlaced, gets our IDAT stream deflated in parallel.
    PngIdatForm idat;
    idat.widthPx = static_cast<std::size_t>(shape.widthPx);
    idat.heightPx = shape.heightPx;
    idat.pixelBytes = palette_ ? 1 : static_cast<std::size_t>(shape.channels) * static_cast<std::size_t>(meta_->bitDepth / 8);
    idat.sixteenBit = meta_->bitDepth == 16;
    idat.palette = palette_.has_value();
    if (meta_->interlace == PNG_INTERLACE_NONE && meta_->bitDepth >= 8 && pngIdatSplits(idat)) {
      idat_.emplace(idat, [this](const std::uint8_t* bytes, std::size_t count) { emit(bytes, count); });
    }
  }

  // Stored rows [row, row + count), rowBytes apart; every row at once for an
  // interlaced picture.
  void write(std::int32_t count, const std::byte* rows) {
    const std::size_t w = static_cast<std::size_t>(form_.shape.widthPx);
    if (palette_) indices_.resize(w * static_cast<std::size_t>(count));
    pointers_.resize(static_cast<std::size_t>(count));
    for (std::int32_t y = 0; y < count; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(rows) + static_cast<std::size_t>(y) * form_.rowBytes();
      png_bytep& to = pointers_[static_cast<std::size_t>(y)];
      if (palette_) {
        to = indices_.data() + static_cast<std::size_t>(y) * w;
        if (!palette_->map(row, w, to)) fail("a colour is not in the palette");
      } else {
        to = const_cast<png_bytep>(row);
      }
    }
    if (idat_) {
      idat_->write(count, pointers_.empty() ? nullptr : pointers_[0], palette_ ? w : form_.rowBytes());
      return;
    }
    const bool ok = meta_->interlace != PNG_INTERLACE_NONE
                        ? writeImage(h_.png, pointers_.data())
                        : writeSomeRows(h_.png, pointers_.data(), static_cast<png_uint_32>(count));
    if (!ok) fail("the pixels were refused");
  }

  void finish() {
    // The texts after the rows: a streamed source has read them by now.
    if (idat_) {
      idat_->finish();
      writeOwnEnd();
      return;
    }
    const std::vector<png_text> textsAfter = pngTexts(meta_->textsAfter);
    if (!writeEnd(h_.png, h_.end, textsAfter)) fail("the pixels were refused");
  }

 private:
  void emit(const std::uint8_t* bytes, std::size_t count) {
    if (out_.file) {
      out_.file->write(bytes, count);
    } else {
      out_.buffer->writeAt(out_.buffer->size(), bytes, count);
    }
  }

  // What png_write_end writes after the rows (the texts after them, IEND),
  // taken from a scratch 1 x 1 picture's end: png_write_end refuses to run
  // without libpng's own IDAT, and its texts come out compressed as ever.
  void writeOwnEnd() {
    Output scratch;
    ByteBuffer discard;
    scratch.buffer = &discard;
    Diagnostics d;
    WriteHandles h;
    openWriteHandles(h, d, scratch);
    const std::vector<png_text> textsAfter = pngTexts(meta_->textsAfter);
    if (!writeScratchRow(h.png, h.info)) fail("the pixels were refused");
    const std::size_t rowsEnd = discard.size();
    if (!writeEnd(h.png, h.end, textsAfter)) fail(d.firstError[0] ? d.firstError : "a chunk was refused");
    emit(discard.data() + rowsEnd, discard.size() - rowsEnd);
  }

  [[noreturn]] void fail(const char* what) {
    if (out_.failure) std::rethrow_exception(out_.failure);  // the disk's own error
    throw EWriteError(Msg::PictureEncodeFailed, {name_, "PNG", d_.firstError[0] ? d_.firstError : what});
  }

  const SampleHeader& form_;
  const std::string& name_;
  Output& out_;
  const PngMetadata* meta_ = nullptr;
  Diagnostics d_;
  WriteHandles h_;
  std::optional<PaletteIndices> palette_;
  std::vector<png_unknown_chunk> unknown_;
  std::vector<png_text> textsBefore_;
  CalibrationViews calibration_;
  std::vector<png_byte> indices_;
  std::vector<png_bytep> pointers_;
  std::optional<PngIdatWriter> idat_;
};

}  // namespace

SamplePicture readPngFile(const std::string& path) {
  const RegularFile file = openRegularFile(path);
  Input input;
  input.fd = file.fd();
  input.size = static_cast<std::size_t>(file.sizeBytes());
  return decode(input, path, SIZE_MAX);
}

SamplePicture readPngBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                           std::size_t maxPixelBytes) {
  Input input;
  input.bytes = bytes;
  input.size = size;
  return decode(input, name, maxPixelBytes);
}

ByteBuffer encodePng(const SamplePicture& picture, const std::string& name) {
  const SampleHeader form = headerOf(picture);
  ByteBuffer buffer;
  buffer.reserve(picture.dataBytes() / 2 + 65536);
  Output out;
  out.buffer = &buffer;
  Encoder encoder(form, name, out);
  encoder.write(form.shape.heightPx, picture.storedRow(0, 0));
  encoder.finish();
  return buffer;
}

void writePngFile(const std::string& path, const SamplePicture& picture, const std::string& sourcePath) {
  AtomicFile file(path, sourcePath);
  const ByteBuffer bytes = encodePng(picture, path);
  file.write(bytes.data(), bytes.size());
  file.commit();
}

namespace {

class PngRowReader final : public SampleRowReader {
 public:
  explicit PngRowReader(const std::string& path) : path_(path), file_(openRegularFile(path)) {
    input_.fd = file_.fd();
    input_.size = static_cast<std::size_t>(file_.sizeBytes());
    decoder_.emplace(input_, path_, SIZE_MAX, SizeLimit::Rows);
    decoder_->readFrontMetadata();
  }
  const SampleHeader& header() const noexcept override { return decoder_->form(); }
  bool streams() const noexcept override { return !decoder_->interlaced(); }
  void readRows(std::int32_t, std::int32_t row, std::int32_t count, std::byte* out) override {
    decoder_->readRows(row, count, out);
  }

 private:
  std::string path_;
  RegularFile file_;
  Input input_;
  std::optional<Decoder> decoder_;
};

class PngRowWriter final : public SampleRowWriter {
 public:
  PngRowWriter(const std::string& path, const SampleHeader& header, const std::string& sourcePath)
      : path_(path), header_(header), target_(path, sourcePath) {
    out_.file = &target_;
    encoder_.emplace(header_, path_, out_);
  }
  void writeRows(std::int32_t, std::int32_t, std::int32_t count, const std::byte* rows) override {
    encoder_->write(count, rows);
  }
  void commit() override {
    encoder_->finish();
    target_.commit();
  }

 private:
  std::string path_;
  SampleHeader header_;
  AtomicFile target_;
  Output out_;
  std::optional<Encoder> encoder_;
};

}  // namespace

std::unique_ptr<SampleRowReader> openPngRows(const std::string& path) { return std::make_unique<PngRowReader>(path); }

std::unique_ptr<SampleRowWriter> createPngRows(const std::string& path, const SampleHeader& header,
                                               const std::string& sourcePath) {
  return std::make_unique<PngRowWriter>(path, header, sourcePath);
}

}  // namespace destreak
