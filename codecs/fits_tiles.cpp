#include "codecs/fits_tiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace destreak {
namespace {

// The largest tile past a picture's own size: 32 MB at 8 bytes a pixel.
constexpr double kMaxSpareTilePixels = 4 * 1024 * 1024;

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
    if (std::strcmp(parameter, "SMOOTH") == 0) {
      const std::string value = "ZVAL" + std::to_string(i);
      if (fits_read_key(f, TINT, value.c_str(), &tiles.hcompressSmooth, nullptr, status)) return tiles;
    }
  }
  return tiles;
}

const char* tilesProblem(fitsfile* f, const FitsTiles& tiles, const long* naxes, int axes, int* status) {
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
    }
  }
  return nullptr;
}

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
  bool compressed = false;
  std::vector<std::string> sizes;  // the values of ZTILEn, ZNAXISn and the algorithms' sizes
  std::vector<std::string> names;  // ZNAMEn = 'BLOCKSIZE' or 'BYTEPIX': their ZVALn
  for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
    const char* card = reinterpret_cast<const char*>(header.data() + at);
    const std::string k = keyword(card);
    if (k == "END") break;
    if (std::memcmp(card + 8, "= ", 2) != 0) continue;
    std::string value(card + 10, 70);
    value.erase(0, value.find_first_not_of(' '));
    if (k == "ZIMAGE") compressed = value.compare(0, 1, "T") == 0;
    if (indexed(k, "ZTILE") || indexed(k, "ZNAXIS")) sizes.push_back(value);
    if (indexed(k, "ZNAME") && (value.compare(0, 11, "'BLOCKSIZE'") == 0 || value.compare(0, 9, "'BYTEPIX'") == 0)) {
      names.push_back("ZVAL" + k.substr(5));
    }
  }
  if (!compressed) return nullptr;
  for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
    const char* card = reinterpret_cast<const char*>(header.data() + at);
    const std::string k = keyword(card);
    if (k == "END") break;
    if (std::find(names.begin(), names.end(), k) != names.end()) sizes.emplace_back(card + 10, 70);
  }
  for (const std::string& value : sizes) {
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() || n < 1) return "a tile or axis size that is not a positive whole number";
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
