#include "codecs/fits_tiles.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/hcompress_stream.h"

namespace destreak {
namespace {

// Whether `bytes` inflate (gzip or zlib) to at most `limit` bytes without
// error. CFITSIO's own inflater does not stop when a tile inflates past
// its size: it grows its buffer for ever.
bool inflatesWithin(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
  std::vector<std::uint8_t> out(limit + 1);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END && produced <= limit;
}

// The largest tile past a picture's own size: 32 MB at 8 bytes a pixel.
constexpr double kMaxSpareTilePixels = 4 * 1024 * 1024;

// Whether a RICE_1 tile of `pixels` pixels decodes within its `bytes`.
// CFITSIO's decoder (fits_rdecomp) checks for the end of the stream only
// after each block, so a hostile tile has it read past its buffer; this
// walks the stream as that decoder does, every byte read checked. The
// layout is the one of the tile compression convention: the first pixel
// raw, then per block a code of fsbits bits (fs + 1) and its pixels' bits.
bool riceDecodesWithin(const std::vector<std::uint8_t>& bytes, std::size_t pixels, int blockPx, int bytePix) {
  const int fsBits = bytePix == 1 ? 3 : bytePix == 2 ? 4 : 5;
  const int fsMax = bytePix == 1 ? 6 : bytePix == 2 ? 14 : 25;
  const int bBits = 1 << fsBits;
  const std::size_t firstBytes = bytePix == 1 ? 1 : bytePix == 2 ? 2 : 4;
  std::size_t at = firstBytes;
  bool ok = true;
  auto next = [&]() -> std::uint32_t {
    if (at >= bytes.size()) {
      ok = false;
      return 0;
    }
    return bytes[at++];
  };
  auto width = [](std::uint32_t v) {
    int n = 0;
    while (v) ++n, v >>= 1;
    return n;
  };
  if (blockPx < 1) return false;
  std::uint32_t b = next();
  int nbits = 8;
  for (std::size_t i = 0; i < pixels && ok;) {
    nbits -= fsBits;
    while (nbits < 0 && ok) b = (b << 8) | next(), nbits += 8;
    if (!ok) return false;
    const int fs = static_cast<int>(b >> nbits) - 1;
    b &= (1u << nbits) - 1;
    const std::size_t end = std::min(pixels, i + static_cast<std::size_t>(blockPx));
    if (fs < 0) {
      i = end;
    } else if (fs == fsMax) {
      for (; i < end && ok; ++i) {
        int k = bBits - nbits;
        for (k -= 8; k >= 0 && ok; k -= 8) b = next();
        if (nbits > 0) {
          b = next() & ((1u << nbits) - 1);
        } else {
          b = 0;
        }
      }
    } else {
      for (; i < end && ok; ++i) {
        while (b == 0 && ok) nbits += 8, b = next();
        if (!ok) return false;
        const int nzero = nbits - width(b);
        nbits -= nzero + 1;
        if (nbits < 0) return false;
        b ^= 1u << nbits;
        nbits -= fs;
        while (nbits < 0 && ok) b = (b << 8) | next(), nbits += 8;
        if (!ok || nbits > 24) return false;  // more bits than the decoder's word holds
        b &= (1u << nbits) - 1;
      }
    }
  }
  return ok && at <= bytes.size() && bytes.size() >= firstBytes + 1;
}

}  // namespace

FitsTiles readFitsTiles(fitsfile* f, int* status) {
  FitsTiles tiles;
  char name[FLEN_VALUE] = {};
  if (fits_read_key(f, TSTRING, "ZCMPTYPE", name, nullptr, status)) return tiles;
  const std::string type = name;
  if (type == "RICE_1" || type == "RICE_ONE") {
    tiles.algorithm = RICE_1;
  } else if (type == "GZIP_1") {
    tiles.algorithm = GZIP_1;
  } else if (type == "GZIP_2") {
    tiles.algorithm = GZIP_2;
  } else if (type == "HCOMPRESS_1") {
    tiles.algorithm = HCOMPRESS_1;
  } else if (type == "PLIO_1") {
    tiles.algorithm = PLIO_1;
  } else {
    *status = DATA_DECOMPRESSION_ERR;
    return tiles;
  }
  int axes = 0;
  if (fits_read_key(f, TINT, "ZNAXIS", &axes, nullptr, status)) return tiles;
  for (int i = 1; i <= axes && i <= 9; ++i) {
    long tile = 1;
    const std::string key = "ZTILE" + std::to_string(i);
    // Without ZTILEn CFITSIO's default is whole rows.
    if (fits_read_key(f, TLONG, key.c_str(), &tile, nullptr, status) == KEY_NO_EXIST) {
      *status = 0;
      if (i == 1 && fits_read_key(f, TLONG, "ZNAXIS1", &tile, nullptr, status)) return tiles;
    }
    tiles.tilePx.push_back(tile);
  }
  // The ZNAMEn/ZVALn pairs carry each algorithm's parameters.
  for (int i = 1; i <= 99; ++i) {
    char parameter[FLEN_VALUE] = {};
    const std::string key = "ZNAME" + std::to_string(i);
    if (fits_read_key(f, TSTRING, key.c_str(), parameter, nullptr, status) == KEY_NO_EXIST) {
      *status = 0;
      break;
    }
    const std::string value = "ZVAL" + std::to_string(i);
    int* into = std::strcmp(parameter, "SMOOTH") == 0      ? &tiles.hcompressSmooth
                : std::strcmp(parameter, "BLOCKSIZE") == 0 ? &tiles.riceBlockPx
                : std::strcmp(parameter, "BYTEPIX") == 0   ? &tiles.riceBytes
                                                           : nullptr;
    if (into && fits_read_key(f, TINT, value.c_str(), into, nullptr, status)) return tiles;
  }
  return tiles;
}

const char* tileSizeProblem(const FitsTiles& tiles, const long* naxes, int axes) {
  if (static_cast<int>(tiles.tilePx.size()) != axes) return "the tiles do not match the picture's axes";
  // fpack keeps a tile size larger than a small picture (ZTILE = 100 on 70
  // pixels); CFITSIO's buffer is the whole tile, so its area is bounded.
  double tilePixels = 1, pixels = 1;
  for (int i = 0; i < axes; ++i) {
    if (tiles.tilePx[static_cast<std::size_t>(i)] < 1) return "a tile of no pixels";
    tilePixels *= static_cast<double>(tiles.tilePx[static_cast<std::size_t>(i)]);
    pixels *= static_cast<double>(naxes[i]);
  }
  if (tilePixels > std::max(pixels, kMaxSpareTilePixels)) return "a tile larger than the picture";
  return nullptr;
}

const char* tilesProblem(fitsfile* f, const FitsTiles& tiles, const long* naxes, int axes, int* status) {
  if (const char* problem = tileSizeProblem(tiles, naxes, axes)) return problem;
  LONGLONG rowBytes = 0, rows = 0, heapBytes = 0, heapStart = 0;
  if (fits_read_key(f, TLONGLONG, "NAXIS1", &rowBytes, nullptr, status) ||
      fits_read_key(f, TLONGLONG, "NAXIS2", &rows, nullptr, status) ||
      fits_read_key(f, TLONGLONG, "PCOUNT", &heapBytes, nullptr, status)) {
    return nullptr;
  }
  if (fits_read_key(f, TLONGLONG, "THEAP", &heapStart, nullptr, status) == KEY_NO_EXIST) {
    *status = 0;
    heapStart = rowBytes * rows;
  }
  const LONGLONG dataBytes = rowBytes * rows + heapBytes;
  const bool gzip = tiles.algorithm == GZIP_1 || tiles.algorithm == GZIP_2;
  const bool rice = tiles.algorithm == RICE_1;
  const bool hcompress = tiles.algorithm == HCOMPRESS_1;
  int bitpix = 0, scaleColumn = 0;
  if (fits_read_key(f, TINT, "ZBITPIX", &bitpix, nullptr, status)) return nullptr;
  // Quantised floats are stored as 32-bit integers.
  const bool quantised = fits_get_colnum(f, CASEINSEN, const_cast<char*>("ZSCALE"), &scaleColumn, status) == 0;
  *status = 0;
  const std::size_t pixelBytes = static_cast<std::size_t>(bitpix < 0 && quantised ? 4 : std::abs(bitpix) / 8);
  // Floats that are not stored whole are quantised: without both their
  // scale and zero columns, or with a quantisation CFITSIO does not name,
  // it reads them as something else each time.
  if (bitpix < 0 && !gzip) {
    int zeroColumn = 0;
    const bool zero = fits_get_colnum(f, CASESEN, const_cast<char*>("ZZERO"), &zeroColumn, status) == 0;
    *status = 0;
    if (!quantised || !zero) return "quantised floats without their ZSCALE and ZZERO columns";
    char method[FLEN_VALUE] = {};
    if (fits_read_key(f, TSTRING, "ZQUANTIZ", method, nullptr, status) == KEY_NO_EXIST) {
      *status = 0;
    } else if (*status) {
      return nullptr;
    } else if (std::strcmp(method, "NO_DITHER") != 0 && std::strcmp(method, "SUBTRACTIVE_DITHER_1") != 0 &&
               std::strcmp(method, "SUBTRACTIVE_DITHER_2") != 0) {
      return "a quantisation method CFITSIO does not know";
    }
    // Each tile's scale and zero must give floats: past the float range
    // CFITSIO's values for the tile are not the same from one read to the next.
    for (LONGLONG row = 1; row <= rows; ++row) {
      double scale = 0, offset = 0;
      int anyNull = 0;
      if (fits_read_col(f, TDOUBLE, scaleColumn, row, 1, 1, nullptr, &scale, &anyNull, status) ||
          fits_read_col(f, TDOUBLE, zeroColumn, row, 1, 1, nullptr, &offset, &anyNull, status)) {
        return nullptr;
      }
      if (!(std::fabs(scale) < 1e30) || !(std::fabs(offset) < 1e30)) return "a tile's scale or zero past the float range";
    }
  }
  // Each tile's bytes, in whichever column holds them.
  for (const char* column : {"COMPRESSED_DATA", "GZIP_COMPRESSED_DATA", "UNCOMPRESSED_DATA"}) {
    int number = 0;
    if (fits_get_colnum(f, CASEINSEN, const_cast<char*>(column), &number, status) == COL_NOT_FOUND) {
      *status = 0;
      continue;
    }
    int type = 0;
    LONGLONG repeat = 0, width = 0;
    if (*status || fits_get_coltypell(f, number, &type, &repeat, &width, status)) return nullptr;
    if (type >= 0) return "a tile column that is not of variable length";
    for (LONGLONG row = 1; row <= rows; ++row) {
      LONGLONG length = 0, offset = 0;
      if (fits_read_descriptll(f, number, row, &length, &offset, status)) return nullptr;
      if (length < 0 || offset < 0 || length > dataBytes || offset > dataBytes ||
          heapStart + offset + length * width > dataBytes) {
        return "a tile past the end of its data";
      }
      if (!(gzip || rice || hcompress) || length == 0 || std::strcmp(column, "UNCOMPRESSED_DATA") == 0) continue;
      // The tile's own pixels: tiles run along the first axis first, and
      // the last along each axis stops at the picture's edge.
      std::size_t pixelsHere = 1;
      LONGLONG index = row - 1;
      for (int i = 0; i < axes; ++i) {
        const long tile = tiles.tilePx[static_cast<std::size_t>(i)];
        const LONGLONG across = (naxes[i] + tile - 1) / tile;
        const LONGLONG at = index % across;
        index /= across;
        pixelsHere *= static_cast<std::size_t>(std::min<LONGLONG>(tile, naxes[i] - at * tile));
      }
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length * width));
      int anyNull = 0;
      if (fits_read_col(f, TBYTE, number, row, 1, static_cast<LONGLONG>(bytes.size()), nullptr, bytes.data(), &anyNull,
                        status)) {
        return nullptr;
      }
      if (gzip && !inflatesWithin(bytes, pixelsHere * pixelBytes)) return "a tile that does not inflate to its size";
      if (rice && std::strcmp(column, "COMPRESSED_DATA") == 0 &&
          !riceDecodesWithin(bytes, pixelsHere, tiles.riceBlockPx, tiles.riceBytes)) {
        return "a Rice tile that runs past its bytes";
      }
      if (hcompress && std::strcmp(column, "COMPRESSED_DATA") == 0) {
        if (const char* problem = hcompressTileProblem(bytes.data(), bytes.size(), pixelsHere, bitpix)) return problem;
      }
    }
  }
  return nullptr;
}

// A card's value (after "= " and its spaces) that is one number, up to its
// comment: what CFITSIO can read as a number without an error.
bool fitsNumberText(const std::string& value) {
  std::size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  const std::size_t digits = i;
  bool digit = false;
  while (i < value.size() && ((value[i] >= '0' && value[i] <= '9') || value[i] == '.')) digit |= value[i++] != '.';
  if (!digit || i - digits > 24) return false;
  if (i < value.size() && (value[i] == 'E' || value[i] == 'D' || value[i] == 'e' || value[i] == 'd')) {
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    if (i == exponent || i - exponent > 4) return false;
  }
  while (i < value.size() && value[i] == ' ') ++i;
  return i == value.size() || value[i] == '/';
}

namespace {

// Where a card's "=" stands: column 9, or further along after spaces; 0
// for a card without one.
std::size_t valueIndicator(const char* card) {
  std::size_t eq = 8;
  while (eq < 80 && card[eq] == ' ') ++eq;
  return eq < 80 && card[eq] == '=' ? eq : 0;
}

}  // namespace

const char* tileCardsProblem(const std::vector<std::uint8_t>& header) {
  auto keyword = [](const char* card) {
    std::string k(card, 8);
    k.erase(k.find_last_not_of(' ') + 1);
    return k;
  };
  auto indexed = [](const std::string& k, const char* root) {
    const std::size_t n = std::strlen(root);
    return k.size() > n && k.compare(0, n, root) == 0 && k.find_first_not_of("0123456789", n) == std::string::npos;
  };
  bool compressed = false, rice = true;  // RICE_1 is CFITSIO's default
  std::vector<std::string> riceValues;
  std::vector<std::string> sizes;  // the values of ZTILEn, ZNAXISn and the algorithms' sizes
  std::vector<std::string> names;  // ZNAMEn = 'BLOCKSIZE' or 'BYTEPIX': their ZVALn
  for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
    const char* card = reinterpret_cast<const char*>(header.data() + at);
    const std::string k = keyword(card);
    if (k == "END") break;
    // CFITSIO reads a value after "=" in column 9 with or without the space,
    // and after an "=" that spaces put further along too.
    const std::size_t eq = valueIndicator(card);
    if (eq == 0) continue;
    std::string value(card + eq + 1, 79 - eq);
    value.erase(0, value.find_first_not_of(' '));
    if (k == "ZIMAGE") compressed = value.compare(0, 1, "T") == 0;
    if (k == "ZCMPTYPE") rice = value.compare(0, 7, "'RICE_1") == 0 || value.compare(0, 9, "'RICE_ONE") == 0;
    // Rice's parameters (BLOCKSIZE, BYTEPIX, the old NOISEBIT) are all
    // divisors or sizes; CFITSIO reads them by position as well as by name.
    if (indexed(k, "ZVAL")) riceValues.push_back(value);
    // A picture has no heap of its own.
    if ((k == "ZPCOUNT" && value.compare(0, 2, "0 ") != 0 && value != "0") ||
        (k == "ZGCOUNT" && value.compare(0, 2, "1 ") != 0 && value != "1")) {
      return "a compressed picture with group parameters";
    }
    if (indexed(k, "ZTILE") || indexed(k, "ZNAXIS") || k == "ZNAXIS") sizes.push_back(value);
    // CFITSIO builds its error text for a value it cannot read as a number
    // past the end of its buffer: every number it reads is checked first.
    if ((k == "ZBITPIX" || k == "ZBLANK" || k == "ZDITHER0" || k == "ZSCALE" || k == "ZZERO") && !fitsNumberText(value)) {
      return "a keyword of the tile convention whose value is not a number";
    }
    if (indexed(k, "ZNAME") && (value.compare(0, 11, "'BLOCKSIZE'") == 0 || value.compare(0, 9, "'BYTEPIX'") == 0)) {
      names.push_back("ZVAL" + k.substr(5));
    }
  }
  if (!compressed) return nullptr;
  // The convention's own keywords, exactly (the indexed ones with digits):
  // a look-alike (ZNAXISTN, ZPCOUNTZ) is damage that would make the result
  // mean something else once CFITSIO writes the header again.
  static const char* const kExact[] = {"ZIMAGE", "ZCMPTYPE", "ZBITPIX", "ZNAXIS", "ZSIMPLE", "ZTENSION",
                                       "ZEXTEND", "ZBLOCKED", "ZPCOUNT", "ZGCOUNT", "ZHECKSUM", "ZDATASUM",
                                       "ZQUANTIZ", "ZDITHER0", "ZMASKCMP"};
  static const char* const kIndexed[] = {"ZNAXIS", "ZTILE", "ZNAME", "ZVAL"};
  std::vector<std::string> seen;
  for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
    const char* card = reinterpret_cast<const char*>(header.data() + at);
    const std::string k = keyword(card);
    if (k == "END") break;
    const bool exact = std::any_of(std::begin(kExact), std::end(kExact), [&](const char* e) { return k == e; }) ||
                       std::any_of(std::begin(kIndexed), std::end(kIndexed), [&](const char* e) { return indexed(k, e); });
    const bool lookAlike =
        std::any_of(std::begin(kExact), std::end(kExact), [&](const char* e) { return k.rfind(e, 0) == 0; }) ||
        std::any_of(std::begin(kIndexed), std::end(kIndexed), [&](const char* e) { return k.rfind(e, 0) == 0; });
    if (lookAlike && !exact) return "a keyword of the tile convention misspelt";
    // CFITSIO takes a keyword's first card, these checks every card: one
    // given twice would be checked in one sense and read in another.
    if (exact && std::find(seen.begin(), seen.end(), k) != seen.end()) return "a keyword of the tile convention given twice";
    if (exact) seen.push_back(k);
    const auto named = std::find(names.begin(), names.end(), k);
    if (named != names.end() && valueIndicator(card) != 0) {
      const std::size_t eq = valueIndicator(card);
      sizes.emplace_back(card + eq + 1, 79 - eq);
      named->clear();  // found
    }
  }
  // A size named without its value is read as zero.
  if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); })) {
    return "a tile or axis size that is not a positive whole number";
  }
  // Rice's values are positive numbers (NOISEBIT may have a fraction).
  for (const std::string& value : rice ? riceValues : std::vector<std::string>{}) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    const char* rest = end;
    while (*rest == ' ') ++rest;
    if (end == value.c_str() || !(v > 0) || (*rest != '\0' && *rest != '/')) {
      return "a tile or axis size that is not a positive whole number";
    }
  }
  for (const std::string& value : sizes) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // The whole value, up to its comment, is the number; one past 64 bits
    // has CFITSIO write its error text past its buffer.
    const char* rest = end;
    while (*rest == ' ') ++rest;
    if (end == value.c_str() || n < 1 || errno == ERANGE || (*rest != '\0' && *rest != '/')) {
      return "a tile or axis size that is not a positive whole number";
    }
  }
  return nullptr;
}

void applyFitsTiles(fitsfile* out, const FitsTiles& tiles, int bitpix, int* status) {
  const bool floats = bitpix < 0;
  int algorithm = tiles.algorithm;
  if (floats && algorithm != GZIP_1) algorithm = GZIP_2;
  fits_set_compression_type(out, algorithm, status);
  std::vector<long> tilePx = tiles.tilePx;
  fits_set_tile_dim(out, static_cast<int>(tilePx.size()), tilePx.data(), status);
  // CFITSIO's NO_QUANTIZE (kept in its private headers): floats stored as they are.
  if (floats) fits_set_quantize_level(out, 9999.0f, status);
  if (algorithm == HCOMPRESS_1) {
    fits_set_hcomp_scale(out, 0.0f, status);
    fits_set_hcomp_smooth(out, tiles.hcompressSmooth, status);
  }
}

}  // namespace destreak
