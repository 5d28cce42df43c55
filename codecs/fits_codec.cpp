#include "codecs/fits_codec.h"

#include <fitsio.h>
// CFITSIO's driver interface (fits_register_driver) has no C++ guard.
extern "C" {
#include <fitsio2.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_swap.h"
#include "codecs/cfa_header.h"
#include "codecs/fits_tile_rows.h"
#include "codecs/fits_tile_table.h"
#include "codecs/fits_tiles.h"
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
  std::vector<std::uint8_t> extensions;  // the HDUs after the picture's, as stored
  int hdu = 1;                           // the picture's HDU, counted from 1
  std::vector<std::uint8_t> before;      // the HDUs before the picture's, as stored
  std::optional<FitsTiles> tiles;        // a tile-compressed picture's settings
  std::optional<TileTable> table;        // its table, when our own code codes its tiles
  std::vector<std::string> tableCards;   // then the compressed header's cards as stored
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

// What a numeric card holds, read from its text here: CFITSIO's own
// conversion writes its error text past the end of its buffer for some
// damaged values. A quoted number is taken as CFITSIO takes it.
enum class KeyNumber { Missing, NotANumber, Read };
KeyNumber readKeyNumber(fitsfile* f, const char* key, double& out, long long* whole = nullptr) {
  char value[FLEN_VALUE] = {};
  int status = 0;
  const int found = fits_read_keyword(f, key, value, nullptr, &status);
  fits_clear_errmsg();
  if (found == KEY_NO_EXIST) return KeyNumber::Missing;
  if (found != 0) return KeyNumber::NotANumber;
  std::string text(value);
  text.erase(0, text.find_first_not_of(' '));
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    text = text.substr(1, text.size() - 2);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
  }
  if (!fitsNumberText(text)) return KeyNumber::NotANumber;
  if (whole != nullptr) {
    // Every 64-bit value exactly, which a double would not hold.
    if (text.find_first_of(".EeDd") != std::string::npos) return KeyNumber::NotANumber;
    errno = 0;
    *whole = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return KeyNumber::NotANumber;
    out = static_cast<double>(*whole);
    return KeyNumber::Read;
  }
  for (char& c : text) c = c == 'D' || c == 'd' ? 'E' : c;
  out = std::strtod(text.c_str(), nullptr);
  return std::isfinite(out) ? KeyNumber::Read : KeyNumber::NotANumber;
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
    double v = 0;
    long long whole = 0;
    if (readKeyNumber(f, key, v, &whole) == KeyNumber::NotANumber) {
      damaged(name, (std::string(key) + " is not a whole number").c_str());
    }
    *offset = static_cast<std::int64_t>(whole);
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
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
};

// The picture is the primary one, or, after an empty primary (NAXIS = 0,
// what funpack and many writers leave), the first image extension,
// tile-compressed or not. Leaves `f` on it and returns its number.
// Where the stored bytes after an HDU whose data end at `dataEnd` begin.
std::size_t extensionsStart(LONGLONG dataEnd) { return static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880); }

// `peek(offset, length)` gives up to `length` stored bytes from `offset`.
using Peek = std::function<std::vector<std::uint8_t>(std::size_t, std::size_t)>;

int movePictureHdu(fitsfile* f, const std::string& name, std::size_t fileBytes, const Peek& peek) {
  int status = 0, naxis = 0;
  if (fits_get_img_dim(f, &naxis, &status)) damaged(name, status);
  if (naxis != 0) return 1;
  for (int hdu = 2;; ++hdu) {
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status)) damaged(name, status);
    if (static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880) >= fileBytes) break;
    // A compressed header's sizes, checked before CFITSIO divides by them.
    const std::vector<std::uint8_t> head = peek(extensionsStart(dataEnd), 2880 * 16);
    if (const char* problem = tileCardsProblem(head)) damaged(name, problem);
    // CFITSIO copies an extension's values into buffers of its own as it
    // moves there, past their ends for some bytes the standard does not
    // allow: such a header is refused before, as the picture's own is.
    for (std::size_t at = 0; at + 80 <= head.size(); at += 80) {
      const std::string card(reinterpret_cast<const char*>(head.data() + at), 80);
      if (!cardIsClean(card.c_str())) {
        throw EInvalidGraphic(Msg::PictureNotClean, {name, "FITS", std::to_string(at / 80 + 1)});
      }
      if (card.compare(0, 8, "END     ") == 0) break;
    }
    int type = 0;
    // Bytes follow that CFITSIO cannot take as an HDU: a cut-short one.
    if (fits_movabs_hdu(f, hdu, &type, &status)) damaged(name, "an extension is cut short");
    // CFITSIO calls a compressed picture an IMAGE_HDU too, and an extension
    // of a type it does not know as well: a plain picture must say IMAGE,
    // with no heap (PCOUNT = 0, GCOUNT = 1), as the standard has it.
    if (type == IMAGE_HDU && fits_get_img_dim(f, &naxis, &status) == 0 && naxis != 0) {
      if (fits_is_compressed_image(f, &status)) return hdu;
      char kind[FLEN_VALUE] = {};
      long pcount = -1, gcount = -1;
      if (fits_read_key(f, TSTRING, "XTENSION", kind, nullptr, &status) == 0 && std::strcmp(kind, "IMAGE") == 0 &&
          fits_read_key(f, TLONG, "PCOUNT", &pcount, nullptr, &status) == 0 &&
          fits_read_key(f, TLONG, "GCOUNT", &gcount, nullptr, &status) == 0 && pcount == 0 && gcount == 1) {
        return hdu;
      }
      status = 0;
      fits_clear_errmsg();
      continue;
    }
    if (status) damaged(name, status);
  }
  if (fits_movabs_hdu(f, 1, nullptr, &status)) damaged(name, status);
  fits_clear_errmsg();
  return 1;
}

// Upper case, as CFITSIO writes a HIERARCH keyword.
std::string upperCase(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// CFITSIO upper-cases HIERARCH keywords whenever it writes a card; the
// header it made from `cards` gets their own spelling back.
void restoreHierarchCase(std::string& header, const std::vector<std::string>& cards) {
  for (const std::string& card : cards) {
    if (card.compare(0, 9, "HIERARCH ") != 0) continue;
    std::string wanted = card;
    wanted.resize(80, ' ');
    const std::string written = upperCase(wanted);
    for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
      if (header.compare(at, 80, written) == 0) {
        header.replace(at, 80, wanted);
        break;
      }
    }
  }
}

// A card padded to its 80 characters.
std::string padded(std::string card) {
  card.resize(80, ' ');
  return card;
}

// The keyword of a card, without its padding.
std::string keywordOf(const std::string& card) {
  std::string keyword = card.substr(0, 8);
  keyword.erase(keyword.find_last_not_of(' ') + 1);
  return keyword;
}

// The card with its keyword replaced by `keyword`, its value and comment kept.
std::string renamed(const std::string& card, const std::string& keyword) {
  std::string out = padded(keyword.substr(0, 8)).substr(0, 8);
  return out + (card.size() > 8 ? card.substr(8) : std::string());
}

// The cards of a tile-compressed picture as the plain picture's header, in
// the FITS standard's mapping: the Z keywords that keep the picture's own
// structure become it again (ZBITPIX is BITPIX, ZHECKSUM CHECKSUM...), the
// table's own structure and the compression settings go, and every other
// card stays where it was, as it was. CFITSIO's fits_img_decompress_header
// does not keep the order.
std::vector<std::string> pictureCards(const std::vector<std::string>& stored) {
  static const char* const kTable[] = {"XTENSION", "BITPIX", "NAXIS", "PCOUNT", "GCOUNT", "TFIELDS", "THEAP",
                                       "ZIMAGE", "ZCMPTYPE", "ZQUANTIZ", "ZDITHER0", "ZMASKCMP", "CHECKSUM",
                                       "DATASUM"};
  static const char* const kIndexedTable[] = {"NAXIS", "TTYPE", "TFORM", "TUNIT", "TDIM", "TNULL", "TSCAL",
                                              "TZERO", "TDISP", "ZTILE", "ZNAME", "ZVAL"};
  auto indexed = [](const std::string& keyword, const char* root) {
    const std::size_t n = std::strlen(root);
    return keyword.size() > n && keyword.compare(0, n, root) == 0 &&
           keyword.find_first_not_of("0123456789", n) == std::string::npos;
  };
  std::vector<std::string> head(2), axes, extension, rest;
  for (const std::string& card : stored) {
    const std::string keyword = keywordOf(card);
    if (keyword == "ZSIMPLE") {
      head[0] = renamed(card, "SIMPLE");
    } else if (keyword == "ZTENSION") {
      head[0] = renamed(card, "XTENSION");
    } else if (keyword == "ZBITPIX") {
      head[1] = renamed(card, "BITPIX");
    } else if (keyword == "ZNAXIS") {
      axes.insert(axes.begin(), renamed(card, "NAXIS"));
    } else if (indexed(keyword, "ZNAXIS")) {
      axes.push_back(renamed(card, keyword.substr(1)));
    } else if (keyword == "ZPCOUNT" || keyword == "ZGCOUNT") {
      extension.push_back(renamed(card, keyword.substr(1)));
    } else if (keyword == "ZHECKSUM") {
      rest.push_back(renamed(card, "CHECKSUM"));
    } else if (keyword == "ZEXTEND" || keyword == "ZBLOCKED" || keyword == "ZDATASUM") {
      rest.push_back(renamed(card, keyword.substr(1)));
    } else if (std::none_of(std::begin(kTable), std::end(kTable), [&](const char* k) { return keyword == k; }) &&
               std::none_of(std::begin(kIndexedTable), std::end(kIndexedTable),
                            [&](const char* k) { return indexed(keyword, k); }) &&
               !(keyword == "EXTNAME" && card.find("'COMPRESSED_IMAGE'") != std::string::npos)) {
      rest.push_back(card);
    }
  }
  if (head[0].empty()) head[0] = "SIMPLE  =                    T";
  const bool isExtension = head[0].compare(0, 8, "XTENSION") == 0;
  std::vector<std::string> cards = head;
  cards.insert(cards.end(), axes.begin(), axes.end());
  // An image extension needs PCOUNT = 0 and GCOUNT = 1; a primary has neither.
  if (isExtension) {
    if (extension.empty()) extension = {"PCOUNT  =                    0", "GCOUNT  =                    1"};
    cards.insert(cards.end(), extension.begin(), extension.end());
  }
  cards.insert(cards.end(), rest.begin(), rest.end());
  return cards;
}

// The header, checked before any pixel memory: against the planes' limit,
// or (SizeLimit::Rows) only against what rows need. `fileBytes` is the
// file's length.
FitsHeader readHeader(fitsfile* f, const std::string& name, std::size_t fileBytes, std::size_t maxPixelBytes,
                      SizeLimit limit, const Peek& peek) {
  const int hdu = movePictureHdu(f, name, fileBytes, peek);
  int status = 0, bitpix = 0, naxis = 0;
  long naxes[3] = {0, 0, 0};
  if (fits_get_img_param(f, 3, &bitpix, &naxis, naxes, &status)) damaged(name, status);
  const bool compressed = fits_is_compressed_image(f, &status) != 0;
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
  } else if (naxis != 2 && !(naxis == 3 && naxes[2] == 1)) {  // one plane of a cube is grey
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
  for (auto [key, into] : {std::pair{"BSCALE", &scale}, std::pair{"BZERO", &zero}}) {
    if (readKeyNumber(f, key, *into) == KeyNumber::NotANumber) damaged(name, (std::string(key) + " is not a number").c_str());
  }
  char rowOrder[FLEN_VALUE] = {};
  if (fits_read_key(f, TSTRING, "ROWORDER", rowOrder, nullptr, &status) == KEY_NO_EXIST) status = 0, rowOrder[0] = 0;
  // BLANK names integer data's missing-value mark; floats have NaN instead.
  LONGLONG blank = 0;
  bool hasBlank = false;
  if (bitpix > 0) {
    double v = 0;
    long long whole = 0;
    const KeyNumber read = readKeyNumber(f, "BLANK", v, &whole);
    if (read == KeyNumber::NotANumber) damaged(name, "BLANK is not a whole number");
    hasBlank = read == KeyNumber::Read;
    if (hasBlank) blank = static_cast<LONGLONG>(whole);
  }
  // DATAMAX: the physical value at which the sensor or the stack saturates,
  // below the format's own maximum; the star tools take it as full scale.
  double dataMax = 0;
  // A blank or text value says nothing.
  if (readKeyNumber(f, "DATAMAX", dataMax) != KeyNumber::Read) dataMax = 0;
  // The optics, for figures in arcseconds: focal length in mm, pixel size
  // (after binning) in micrometres, under either common keyword.
  // Missing, blank or not a positive number: unknown, never damage.
  const auto optional = [&](const char* key) {
    double v = 0;
    return readKeyNumber(f, key, v) == KeyNumber::Read && v > 0 ? v : 0.0;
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
  meta->hdu = hdu;
  int cards = 0;
  if (fits_get_hdrspace(f, &cards, nullptr, &status)) damaged(name, status);
  std::vector<std::string> stored;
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
    stored.emplace_back(card);
    if (std::strncmp(card, "CHECKSUM", 8) == 0 || std::strncmp(card, "DATASUM ", 8) == 0) meta->checksums = true;
  }
  if (compressed) {
    meta->tiles = readFitsTiles(f, &status);
    if (status) damaged(name, status);
    // CFITSIO 4.2's PLIO decoder reads past a damaged tile's bytes, and a
    // tile cannot be checked before it without decoding it: refused.
    if (meta->tiles->algorithm == PLIO_1) unsupported(name, "PLIO_1 tile compression");
    // The table and its heap must lie inside the file (its last record may
    // be short) before CFITSIO reads a tile: its memory driver reads on
    // past the end of a file cut short.
    LONGLONG tableHead = 0, tableStart = 0, tableEnd = 0;
    if (fits_get_hduaddrll(f, &tableHead, &tableStart, &tableEnd, &status)) damaged(name, status);
    if (tableEnd < tableStart || static_cast<std::size_t>(tableEnd) > fileBytes + 2880) {
      damaged(name, "the tiles lie past the end of the file");
    }
    // Our own decoder checks each tile as it decodes it; CFITSIO's are
    // checked here first, every tile read once more.
    meta->table = ownTileTable(stored, *meta->tiles, bitpix);
    const char* problem = meta->table ? tileSizeProblem(*meta->tiles, naxes, naxis)
                                      : tilesProblem(f, *meta->tiles, naxes, naxis, &status);
    if (problem) damaged(name, problem);
    if (status) damaged(name, status);
    meta->cards = pictureCards(stored);
    if (meta->table) meta->tableCards = stored;
  } else {
    meta->cards = std::move(stored);
  }

  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  if (fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status)) damaged(name, status);
  // CFITSIO's memory driver reads past the end of a short buffer instead of
  // failing; the data must be there before they are read.
  const auto dataBytes = static_cast<LONGLONG>(static_cast<std::size_t>(naxes[0]) * static_cast<std::size_t>(naxes[1]) *
                                               static_cast<std::size_t>(shape.channels) * sampleBytes(shape.kind));
  if ((compressed ? dataEnd : dataStart + dataBytes) > static_cast<LONGLONG>(fileBytes)) {
    damaged(name, "the data are cut short");
  }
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
  out.headStart = headStart;
  out.dataStart = dataStart;
  out.dataEnd = dataEnd;
  return out;
}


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
// start no extension are carried over as they are. Leaves `f` on the
// picture, HDU `hdu`.
void checkExtensions(fitsfile* f, const std::string& name, std::size_t fileBytes, LONGLONG primaryEnd,
                     const std::vector<std::uint8_t>& extensions, int hdu) {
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
  // Moving back reads the header again, BSCALE and BZERO with it.
  if (fits_movabs_hdu(f, hdu, nullptr, &status) || fits_set_bscale(f, 1.0, 0.0, &status)) damaged(name, status);
}

// `extensionsOf(offset)` gives the stored bytes from `offset` to the end,
// `before(length)` the first `length` ones; `inMemory` the whole file when
// it is held in memory, or nullptr.
// With `written` (a result read back before it is saved), tiles our own
// coder wrote, and checked one by one as it wrote them, are not decoded
// again: the header must read as `written`'s, and an empty picture comes back.
template <class ExtensionsOf>
SamplePicture decode(fitsfile* f, const std::string& name, std::size_t fileBytes, const ExtensionsOf& extensionsOf,
                     const Peek& peek, std::size_t maxPixelBytes, const std::uint8_t* inMemory,
                     const SamplePicture* written = nullptr) {
  FitsHeader header = readHeader(f, name, fileBytes, maxPixelBytes, SizeLimit::Planes, peek);
  const SampleShape& shape = header.form.shape;
  if (written && header.meta->table) {
    const SampleShape& w = written->shape();
    header.meta->extensions = extensionsOf(extensionsStart(header.dataEnd));
    checkExtensions(f, name, fileBytes, header.dataEnd, header.meta->extensions, header.meta->hdu);
    if (w.kind != shape.kind || w.widthPx != shape.widthPx || w.heightPx != shape.heightPx ||
        w.channels != shape.channels || written->scale != header.form.scale || written->zero != header.form.zero) {
      damaged(name, "the header reads otherwise");
    }
    return {};
  }
  SamplePicture picture(shape);
  int status = 0;
  const LONGLONG count = static_cast<LONGLONG>(shape.widthPx) * shape.heightPx * (shape.planar ? 3 : 1);
  if (header.meta->table) {
    // The data unit up to the file's end: a last record may be short of its
    // padding (the header's checks let it be), and each tile is checked
    // against the bytes there are.
    const auto start = static_cast<std::size_t>(header.dataStart);
    const std::size_t length = std::min(static_cast<std::size_t>(header.dataEnd), fileBytes) - std::min(start, fileBytes);
    std::vector<std::uint8_t> read;
    if (!inMemory) read = peek(start, length);
    if (!inMemory && read.size() < length) damaged(name, "the data are cut short");
    if (const char* problem = decodeTiles(*header.meta->table, *header.meta->tiles, header.meta->naxes,
                                          header.meta->bitpix, inMemory ? inMemory + start : read.data(), length,
                                          picture.data())) {
      damaged(name, problem);
    }
  } else if (fits_read_img(f, dataTypeOf(header.meta->bitpix), 1, count, nullptr, picture.data(), nullptr, &status)) {
    damaged(name, status);
  }
  header.meta->extensions = extensionsOf(extensionsStart(header.dataEnd));
  header.meta->before = peek(0, static_cast<std::size_t>(header.headStart));
  checkExtensions(f, name, fileBytes, header.dataEnd, header.meta->extensions, header.meta->hdu);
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
std::vector<std::uint8_t> bytesFrom(int fd, std::size_t offset, std::size_t limit = SIZE_MAX) {
  std::vector<std::uint8_t> rest;
  struct stat st {};
  if (limit != SIZE_MAX && ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > offset) {
    // A known length read in one go (a table's heap is tens of megabytes).
    rest.resize(std::min(limit, static_cast<std::size_t>(st.st_size) - offset));
    std::size_t got = 0;
    while (got < rest.size()) {
      const ssize_t n = ::pread(fd, rest.data() + got, rest.size() - got, static_cast<off_t>(offset + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    rest.resize(got);
    return rest;
  }
  std::uint8_t buffer[65536];
  for (off_t at = static_cast<off_t>(offset); rest.size() < limit;) {
    const ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, limit - rest.size()), at);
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
  return decode(
      f.get(), path, static_cast<std::size_t>(file.sizeBytes()),
      [&](std::size_t offset) { return bytesFrom(file.fd(), offset); },
      [&](std::size_t offset, std::size_t length) { return bytesFrom(file.fd(), offset, length); }, SIZE_MAX, nullptr);
}

namespace {

SamplePicture readFitsMemory(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                             std::size_t maxPixelBytes, const SamplePicture* written) {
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
  return decode(
      f.get(), name, size,
      [&](std::size_t offset) {
        return offset < size ? std::vector<std::uint8_t>(bytes + offset, bytes + size) : std::vector<std::uint8_t>{};
      },
      [&](std::size_t offset, std::size_t length) {
        if (offset >= size) return std::vector<std::uint8_t>{};
        return std::vector<std::uint8_t>(bytes + offset, bytes + offset + std::min(length, size - offset));
      },
      maxPixelBytes, bytes, written);
}

}  // namespace

SamplePicture readFitsBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes) {
  return readFitsMemory(bytes, size, name, maxPixelBytes, nullptr);
}

namespace {

// The header as CFITSIO writes it from the cards: each card padded to 80
// characters, the HISTORY text on cards of at most 72 characters, END,
// then spaces to a whole record of 2880 bytes.
std::string headerBytes(const std::vector<std::string>& cards, const std::string& history) {
  std::string out;
  auto card = [&](std::string text) {
    text.resize(80, ' ');
    out += text;
  };
  for (const std::string& c : cards) card(c);
  for (std::size_t at = 0; at < history.size(); at += 72) card("HISTORY " + history.substr(at, 72));
  card("END");
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  return out;
}

// Samples in memory order as FITS stores them, big-endian, appended to `out`.
void appendBigEndian(const std::byte* samples, std::size_t bytes, std::size_t bytesPerSample,
                     std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + bytes);
  copySwapped(samples, reinterpret_cast<std::byte*>(out.data() + at), bytes, bytesPerSample);
}

// A whole uncompressed HDU: the header, the samples, zeros to a record.
std::vector<std::uint8_t> plainHdu(const std::vector<std::string>& cards, const std::string& history,
                                   const SamplePicture& picture) {
  const std::string head = headerBytes(cards, history);
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + picture.dataBytes() + 2880);
  out.assign(head.begin(), head.end());
  appendBigEndian(picture.data(), picture.dataBytes(), picture.sampleBytes(), out);
  out.resize((out.size() + 2879) / 2880 * 2880, 0);
  return out;
}

// A FITS file held in memory that CFITSIO can change: it grows the block
// with realloc, and the block is ours once the file is closed.
class MemoryFits {
 public:
  MemoryFits(const std::vector<std::uint8_t>& bytes, const std::function<void(int)>& fail) : fail_(fail) {
    capacity_ = std::max<std::size_t>(bytes.size(), 2880);
    memory_ = std::malloc(capacity_);
    if (!memory_) throw EOutOfMemory(Msg::OutOfMemory);
    int status = 0;
    fitsfile* raw = nullptr;
    if (bytes.empty()) {
      fits_create_memfile(&raw, &memory_, &capacity_, 2880 * 64, std::realloc, &status);
    } else {
      std::memcpy(memory_, bytes.data(), bytes.size());
      fits_open_memfile(&raw, "memory", READWRITE, &memory_, &capacity_, 2880 * 64, std::realloc, &status);
    }
    if (status) {
      if (raw) FitsCloser{}(raw);
      std::free(memory_);
      fail_(status);
    }
    f_.reset(raw);
  }
  ~MemoryFits() {
    f_.reset();
    std::free(memory_);
  }
  MemoryFits(const MemoryFits&) = delete;
  MemoryFits& operator=(const MemoryFits&) = delete;
  fitsfile* get() const noexcept { return f_.get(); }
  static constexpr int kWholeFile = 0, kLastHdu = -1;
  // Closes the file; returns the bytes of HDU `hdu` (or kLastHdu, or every
  // HDU with kWholeFile) to its last whole record.
  std::vector<std::uint8_t> close(int hdu) {
    int status = 0, count = 0;
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_num_hdus(f_.get(), &count, &status) ||
        fits_movabs_hdu(f_.get(), hdu > 0 ? hdu : count, nullptr, &status) ||
        fits_get_hduaddrll(f_.get(), &headStart, &dataStart, &dataEnd, &status) || fits_flush_file(f_.get(), &status)) {
      fail_(status);
    }
    if (hdu == kWholeFile) headStart = 0;
    f_.reset();
    const auto end = std::min<std::size_t>(capacity_, static_cast<std::size_t>((dataEnd + 2879) / 2880 * 2880));
    const auto* bytes = static_cast<const std::uint8_t*>(memory_);
    return std::vector<std::uint8_t>(bytes + headStart, bytes + end);
  }

 private:
  std::function<void(int)> fail_;
  void* memory_ = nullptr;
  std::size_t capacity_ = 0;
  FitsHandle f_;
};

bool hasChecksums(const std::vector<std::string>& cards) {
  return std::any_of(cards.begin(), cards.end(), [](const std::string& c) {
    return c.compare(0, 8, "CHECKSUM") == 0 || c.compare(0, 8, "DATASUM ") == 0;
  });
}

// The tile-compressed HDU of the plain picture `plain` (a primary HDU).
std::vector<std::uint8_t> compressedHdu(std::vector<std::uint8_t> plain, const FitsMetadata& meta,
                                        const std::function<void(int)>& fail) {
  int status = 0;
  // A picture compressed from an image extension (ZTENSION) is one again
  // after an empty primary.
  const int at = meta.cards.empty() || meta.cards[0].compare(0, 8, "XTENSION") != 0 ? 1 : 2;
  if (at == 2) {
    std::vector<std::string> primary = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                        "NAXIS   =                    0", "EXTEND  =                    T"};
    std::vector<std::uint8_t> file(std::move(plain));
    const std::string head = headerBytes(primary, {});
    file.insert(file.begin(), head.begin(), head.end());
    plain = std::move(file);
  }
  MemoryFits source(plain, fail);
  plain = {};
  if (fits_movabs_hdu(source.get(), at, nullptr, &status)) fail(status);
  // Their sums become ZHECKSUM and ZDATASUM, the plain picture's.
  if (hasChecksums(meta.cards) && fits_write_chksum(source.get(), &status)) fail(status);
  MemoryFits out({}, fail);
  applyFitsTiles(out.get(), *meta.tiles, meta.bitpix, &status);
  if (status || fits_img_compress(source.get(), out.get(), &status)) fail(status);
  fits_clear_errmsg();  // CFITSIO notes columns it looked for and did not need
  std::vector<std::uint8_t> hdu = out.close(MemoryFits::kLastHdu);
  // The header's records end at the first END card.
  std::size_t headerEnd = 0;
  while (headerEnd + 80 <= hdu.size() && std::memcmp(hdu.data() + headerEnd, "END     ", 8) != 0) headerEnd += 80;
  std::string header(hdu.begin(), hdu.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  restoreHierarchCase(header, meta.cards);
  std::memcpy(hdu.data(), header.data(), header.size());
  return hdu;
}

// Whether `again` holds `picture`'s samples in its form.
bool readsBackTheSame(const SamplePicture& picture, const SamplePicture& again) {
  const SampleShape& a = picture.shape();
  const SampleShape& b = again.shape();
  return a.kind == b.kind && a.widthPx == b.widthPx && a.heightPx == b.heightPx && a.channels == b.channels &&
         again.scale == picture.scale && again.zero == picture.zero && sameSamples(picture, again);
}

// CFITSIO takes some damaged headers and tile settings on writing that its
// reader then reads otherwise: what would not come back the same is
// refused, never written.
// Tiles of our own coder were checked as they were written (`tilesChecked`):
// then only the header is read again.
void refuseIfReadOtherwise(const SamplePicture& picture, const ByteBuffer& out, const std::string& name,
                           bool tilesChecked) {
  bool same = false;
  try {
    if (tilesChecked) {
      readFitsMemory(out.data(), out.size(), name, SIZE_MAX, &picture);
      same = true;
    } else {
      same = readsBackTheSame(picture, readFitsBytes(out.data(), out.size(), name, SIZE_MAX));
    }
  } catch (const Exception&) {
    same = false;
  }
  if (!same) throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", "the result would not read back the same"});
}

}  // namespace

ByteBuffer encodeFits(const SamplePicture& picture, const std::string& name, const std::string& history) {
  const auto* meta = dynamic_cast<const FitsMetadata*>(picture.metadata.get());
  if (!meta) throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", "the picture was not read from a FITS file"});
  const std::function<void(int)> fail = [&](int status) {
    throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", statusText(status)});
  };
  ByteBuffer out;
  if (meta->table) {
    // Its sums are set as it is made; the other HDUs are copied as they are.
    const bool same =
        encodeTileHdu(*meta->table, *meta->tiles, meta->naxes, meta->bitpix, picture.data(), meta->tableCards, history,
                      meta->cards, headerBytes, out, meta->before.size(), meta->extensions.size());
    if (!same) throw EWriteError(Msg::PictureEncodeFailed, {name, "FITS", "the result would not read back the same"});
    out.writeAt(0, meta->before.data(), meta->before.size());
    out.writeAt(out.size(), meta->extensions.data(), meta->extensions.size());
    refuseIfReadOtherwise(picture, out, name, true);
    return out;
  }
  std::vector<std::uint8_t> hdu = plainHdu(meta->cards, history, picture);
  if (meta->tiles) hdu = compressedHdu(std::move(hdu), *meta, fail);
  std::vector<std::uint8_t> file;
  file.reserve(meta->before.size() + hdu.size() + meta->extensions.size());
  file.insert(file.end(), meta->before.begin(), meta->before.end());
  file.insert(file.end(), hdu.begin(), hdu.end());
  hdu = {};
  if (meta->checksums) {
    // The sums are the picture HDU's own; the others are copied as they are.
    MemoryFits sums(file, fail);
    int status = 0;
    if (fits_movabs_hdu(sums.get(), meta->hdu, nullptr, &status) || fits_write_chksum(sums.get(), &status)) fail(status);
    file = sums.close(MemoryFits::kWholeFile);
  }
  out.reserve(file.size() + meta->extensions.size());
  out.writeAt(0, file.data(), file.size());
  out.writeAt(file.size(), meta->extensions.data(), meta->extensions.size());
  refuseIfReadOtherwise(picture, out, name, false);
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
    header_ = readHeader(f_.get(), path_, fileBytes, SIZE_MAX, SizeLimit::Rows,
                         [&](std::size_t offset, std::size_t length) { return bytesFrom(file_.fd(), offset, length); });
    header_.meta->extensions = bytesFrom(file_.fd(), extensionsStart(header_.dataEnd));
    header_.meta->before = bytesFrom(file_.fd(), 0, static_cast<std::size_t>(header_.headStart));
    checkExtensions(f_.get(), path_, fileBytes, header_.dataEnd, header_.meta->extensions, header_.meta->hdu);
    const FitsMetadata& meta = *header_.meta;
    if (meta.table && tileRowsStream(*meta.tiles, meta.naxes)) {
      const auto start = static_cast<std::size_t>(header_.dataStart);
      const auto length = static_cast<std::size_t>(header_.dataEnd - header_.dataStart);
      const int fd = file_.fd();
      // Every read lies inside the data unit and the file.
      const auto read = [fd, start, length](std::size_t offset, std::size_t n, std::uint8_t* into) {
        if (offset > length || n > length - offset) return false;
        for (std::size_t got = 0; got < n;) {
          const ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(start + offset + got));
          if (r <= 0) return false;
          got += static_cast<std::size_t>(r);
        }
        return true;
      };
      const char* problem = nullptr;
      tileRows_ = std::make_unique<TileRowReader>(*meta.table, *meta.tiles, meta.naxes, meta.bitpix, read, problem);
      if (problem) damaged(path_, problem);
    }
  }
  const SampleHeader& header() const noexcept override { return header_.form; }
  // The checksums cover the header, which is written first, and tiles other
  // than our own coder's are compressed from the whole picture: such files
  // are written whole. Our tile writer sets the header at the end.
  bool streams() const noexcept override {
    return tileRows_ != nullptr || (!header_.meta->checksums && !header_.meta->tiles);
  }
  void readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) override {
    if (tileRows_) {
      if (const char* problem = tileRows_->readRows(plane, row, count, out)) damaged(path_, problem);
      return;
    }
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
  std::unique_ptr<TileRowReader> tileRows_;
};

class FitsRowWriter final : public SampleRowWriter {
 public:
  FitsRowWriter(const std::string& path, const SampleHeader& header, const std::string& history,
                const std::string& sourcePath)
      : path_(path), header_(header), target_(path, sourcePath) {
    meta_ = dynamic_cast<const FitsMetadata*>(header.metadata.get());
    const bool tiles = meta_ && meta_->table && tileRowsStream(*meta_->tiles, meta_->naxes);
    if (!meta_ || (!tiles && (meta_->checksums || meta_->tiles))) {
      throw EWriteError(Msg::PictureEncodeFailed, {path, "FITS", "the picture was not read from a FITS file"});
    }
    target_.write(meta_->before.data(), meta_->before.size());
    if (tiles) {
      tileRows_ = std::make_unique<TileRowWriter>(*meta_->table, *meta_->tiles, meta_->naxes, meta_->bitpix,
                                                  meta_->tableCards, history, meta_->cards, headerBytes, target_,
                                                  meta_->before.size());
      return;
    }
    const std::string head = headerBytes(meta_->cards, history);
    target_.write(head.data(), head.size());
  }
  void writeRows(std::int32_t plane, std::int32_t row, std::int32_t count, const std::byte* rows) override {
    if (tileRows_) {
      // Each tile is decoded again as it is made: what would not read back
      // the same is never written.
      if (!tileRows_->writeRows(plane, row, count, rows)) {
        throw EWriteError(Msg::PictureEncodeFailed, {path_, "FITS", "the result would not read back the same"});
      }
      return;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * header_.rowBytes();
    swapped_.clear();
    appendBigEndian(rows, bytes, sampleBytes(header_.shape.kind), swapped_);
    writeSwappedRows(plane, row, count, reinterpret_cast<const std::byte*>(swapped_.data()));
  }
  std::size_t swappedSampleBytes() const noexcept override {
    // Tiles are coded from the samples as they are: nothing to swap.
    if (tileRows_) return 0;
    const std::size_t bytes = sampleBytes(header_.shape.kind);
    return bytes > 1 ? bytes : 0;
  }
  void writeSwappedRows(std::int32_t, std::int32_t, std::int32_t count, const std::byte* rows) override {
    const std::size_t bytes = static_cast<std::size_t>(count) * header_.rowBytes();
    target_.write(rows, bytes);
    dataBytes_ += bytes;
    // The disk starts on each few megabytes as they come, so that the
    // commit's flush finds little left to write.
    if (dataBytes_ - flushedAt_ >= kFlushStepBytes) {
      target_.startFlush();
      flushedAt_ = dataBytes_;
    }
  }
  void commit() override {
    if (tileRows_) {
      tileRows_->finish();
    } else {
      // The data unit ends on a whole record, filled with zeros.
      static const std::byte kZeros[2880] = {};
      target_.write(kZeros, (2880 - dataBytes_ % 2880) % 2880);
    }
    target_.write(meta_->extensions.data(), meta_->extensions.size());
    target_.commit();
  }

 private:
  std::string path_;
  SampleHeader header_;
  const FitsMetadata* meta_ = nullptr;
  AtomicFile target_;
  std::unique_ptr<TileRowWriter> tileRows_;
  static constexpr std::size_t kFlushStepBytes = std::size_t{8} << 20;
  std::vector<std::uint8_t> swapped_;
  std::size_t dataBytes_ = 0, flushedAt_ = 0;
};

}  // namespace

std::unique_ptr<SampleRowReader> openFitsRows(const std::string& path) { return std::make_unique<FitsRowReader>(path); }

std::unique_ptr<SampleRowWriter> createFitsRows(const std::string& path, const SampleHeader& header,
                                                const std::string& history, const std::string& sourcePath) {
  return std::make_unique<FitsRowWriter>(path, header, history, sourcePath);
}

}  // namespace destreak
