#include "codecs/png_codec.h"

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
  std::vector<TextChunk> textsBefore, textsAfter;
  std::vector<UnknownChunk> unknown;
};

// libpng reports through these; the error one keeps the text and jumps back
// to the setjmp of the step that was running, so nothing is printed.
struct Diagnostics {
  char firstError[256] = {};
};

void onError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Diagnostics*>(png_get_error_ptr(png));
  if (d && d->firstError[0] == 0) std::snprintf(d->firstError, sizeof d->firstError, "%s", message ? message : "");
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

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

void readBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (in->fd >= 0) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(in->fd, out + done, count - done);
      if (n <= 0) png_error(png, "the file ends too soon");
      done += static_cast<std::size_t>(n);
    }
    return;
  }
  if (count > in->size - in->pos) png_error(png, "the file ends too soon");
  std::memcpy(out, in->bytes + in->pos, count);
  in->pos += count;
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr, end = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, &info, &end); }
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, channels = 0, rowBytes = 0;
};

// The steps that may longjmp hold nothing with a destructor.
bool readHeader(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
  if (h->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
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

void collectMetadata(png_structp png, png_infop info, png_infop end, PngMetadata& m) {
  if (m.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count)) m.palette.assign(palette, palette + count);
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p trans = nullptr;
  if (png_get_tRNS(png, info, &alpha, &alphaCount, &trans)) {
    if (m.colorType == PNG_COLOR_TYPE_PALETTE) {
      m.paletteAlpha.assign(alpha, alpha + alphaCount);
    } else if (trans) {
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
  m.textsBefore = textsOf(png, info);
  m.textsAfter = textsOf(png, end);
  for (png_infop from : {info, end}) {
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
}

[[noreturn]] void damaged(const std::string& name, const Diagnostics& d) {
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "PNG", d.firstError[0] ? d.firstError : "unreadable"});
}

SamplePicture decode(Input& input, const std::string& name, std::size_t maxPixelBytes) {
  Diagnostics d;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
  if (!h.png) throw EOutOfMemory(Msg::OutOfMemory);
  h.info = png_create_info_struct(h.png);
  h.end = png_create_info_struct(h.png);
  if (!h.info || !h.end) throw EOutOfMemory(Msg::OutOfMemory);
  const std::size_t maxChunkBytes = std::min<std::size_t>(maxPixelBytes, std::size_t{64} << 20);
  if (const char* fault = chunkListFault(input, maxChunkBytes)) {
    std::snprintf(d.firstError, sizeof d.firstError, "%s", fault);
    damaged(name, d);
  }
  png_set_read_fn(h.png, &input, readBytes);
  // Our own limit is checked below with its own message; libpng's would
  // refuse first with a less helpful one.
  png_set_user_limits(h.png, 0x7FFFFFFF, 0x7FFFFFFF);
  // A chunk is allocated at the length it claims before it is read; colour
  // profiles and texts stay far below this.
  png_set_chunk_malloc_max(h.png, maxChunkBytes);
  Header header;
  if (!readHeader(h.png, h.info, &header)) damaged(name, d);
  checkSamplePictureSize(header.width, header.height, header.channels, header.bitDepth == 16 ? 2 : 1, maxPixelBytes);

  SampleShape shape;
  shape.kind = header.bitDepth == 16 ? SampleKind::UInt16 : SampleKind::UInt8;
  shape.widthPx = static_cast<std::int32_t>(header.width);
  shape.heightPx = static_cast<std::int32_t>(header.height);
  shape.channels = header.channels;
  shape.colourChannels = header.channels >= 3 ? 3 : 1;
  SamplePicture picture(shape);
  if (static_cast<std::size_t>(header.rowBytes) != picture.rowSamples() * picture.sampleBytes()) damaged(name, d);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(picture.storedRow(0, static_cast<std::int32_t>(y)));
  }
  if (!readPixels(h.png, h.end, rows.data())) damaged(name, d);

  auto meta = std::make_shared<PngMetadata>();
  meta->bitDepth = header.bitDepth;
  meta->colorType = header.colorType;
  meta->interlace = header.interlace;
  collectMetadata(h.png, h.info, h.end, *meta);
  picture.fullScale = header.colorType == PNG_COLOR_TYPE_PALETTE ? 255 : (1 << header.bitDepth) - 1;
  picture.metadata = std::move(meta);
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

void writeBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* out = static_cast<ByteBuffer*>(png_get_io_ptr(png));
  try {
    out->writeAt(out->size(), bytes, count);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

void flushBytes(png_structp) {}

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

bool setMoreChunks(png_structp png, png_infop info, png_infop end, const std::vector<png_text>& textsBefore,
                   const std::vector<png_text>& textsAfter, const std::vector<png_unknown_chunk>& unknown) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (!textsBefore.empty()) png_set_text(png, info, textsBefore.data(), static_cast<int>(textsBefore.size()));
  if (!textsAfter.empty()) png_set_text(png, end, textsAfter.data(), static_cast<int>(textsAfter.size()));
  if (!unknown.empty()) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, unknown.data(), static_cast<int>(unknown.size()));
  }
  return true;
}

bool writeAll(png_structp png, png_infop info, png_infop end, int bitDepth, bool packed, bool interlaced, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_info(png, info);
  if (bitDepth == 16) png_set_swap(png);
  if (packed) png_set_packing(png);
  if (interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, end);
  return true;
}

// A palette picture's pixels back to indices: each colour (and alpha) to
// the lowest index that holds it. The pass only moves pixels, so every
// colour is found.
std::vector<png_byte> paletteIndices(const SamplePicture& picture, const PngMetadata& m, bool* ok) {
  std::unordered_map<std::uint32_t, png_byte> lookup;
  const bool alpha = picture.shape().channels == 4;
  for (std::size_t i = m.palette.size(); i-- > 0;) {
    const std::uint32_t a = alpha ? (i < m.paletteAlpha.size() ? m.paletteAlpha[i] : 255) : 0;
    lookup[m.palette[i].red | (m.palette[i].green << 8) | (m.palette[i].blue << 16) | (a << 24)] = static_cast<png_byte>(i);
  }
  const auto& shape = picture.shape();
  std::vector<png_byte> out(static_cast<std::size_t>(shape.widthPx) * static_cast<std::size_t>(shape.heightPx));
  const auto* s = reinterpret_cast<const std::uint8_t*>(picture.data());
  const std::size_t step = static_cast<std::size_t>(shape.channels);
  *ok = true;
  for (std::size_t i = 0; i < out.size(); ++i, s += step) {
    const std::uint32_t key = s[0] | (s[1] << 8) | (s[2] << 16) | (alpha ? std::uint32_t{s[3]} << 24 : 0);
    const auto found = lookup.find(key);
    if (found == lookup.end()) {
      *ok = false;
      return {};
    }
    out[i] = found->second;
  }
  return out;
}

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
  const auto* meta = dynamic_cast<const PngMetadata*>(picture.metadata.get());
  if (!meta) throw EWriteError(Msg::PictureEncodeFailed, {name, "PNG", "the picture was not read from a PNG file"});
  const SampleShape& shape = picture.shape();
  Diagnostics d;
  auto fail = [&](const char* what) -> void {
    throw EWriteError(Msg::PictureEncodeFailed, {name, "PNG", d.firstError[0] ? d.firstError : what});
  };
  std::vector<png_byte> indices;
  const bool palette = meta->colorType == PNG_COLOR_TYPE_PALETTE;
  if (palette) {
    bool ok = false;
    indices = paletteIndices(picture, *meta, &ok);
    if (!ok) fail("a colour is not in the palette");
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(shape.heightPx));
  for (std::int32_t y = 0; y < shape.heightPx; ++y) {
    rows[static_cast<std::size_t>(y)] =
        palette ? indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(shape.widthPx)
                : reinterpret_cast<png_bytep>(const_cast<std::byte*>(picture.storedRow(0, y)));
  }
  std::vector<png_unknown_chunk> unknown(meta->unknown.size());
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    std::memcpy(unknown[i].name, meta->unknown[i].name, 5);
    unknown[i].data = const_cast<png_bytep>(meta->unknown[i].data.data());
    unknown[i].size = meta->unknown[i].data.size();
    unknown[i].location = meta->unknown[i].location;
  }
  const std::vector<png_text> textsBefore = pngTexts(meta->textsBefore), textsAfter = pngTexts(meta->textsAfter);

  ByteBuffer out;
  out.reserve(picture.dataBytes() / 2 + 65536);
  WriteHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
  if (!h.png) throw EOutOfMemory(Msg::OutOfMemory);
  h.info = png_create_info_struct(h.png);
  h.end = png_create_info_struct(h.png);
  if (!h.info || !h.end) throw EOutOfMemory(Msg::OutOfMemory);
  png_set_write_fn(h.png, &out, writeBytes, flushBytes);
  if (!setChunks(h.png, h.info, *meta, static_cast<png_uint_32>(shape.widthPx),
                 static_cast<png_uint_32>(shape.heightPx))) {
    fail("a chunk was refused");
  }
  if (!setMoreChunks(h.png, h.info, h.end, textsBefore, textsAfter, unknown)) {
    fail("a chunk was refused");
  }
  if (!writeAll(h.png, h.info, h.end, meta->bitDepth, meta->bitDepth < 8, meta->interlace != PNG_INTERLACE_NONE,
                rows.data())) {
    fail("the pixels were refused");
  }
  return out;
}

void writePngFile(const std::string& path, const SamplePicture& picture, const std::string& sourcePath) {
  AtomicFile file(path, sourcePath);
  const ByteBuffer bytes = encodePng(picture, path);
  file.write(bytes.data(), bytes.size());
  file.commit();
}

}  // namespace destreak
