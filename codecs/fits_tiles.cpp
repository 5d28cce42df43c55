#include "codecs/fits_tiles.h"

#include <cstring>
#include <string>

namespace destreak {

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
