#include "codecs/tiff_exif.h"

#include <cstring>

namespace destreak {
namespace {

bool isOffset(TIFFDataType type) { return type == TIFF_IFD || type == TIFF_IFD8; }

bool isFloating(const TIFFField* field) {
  const TIFFDataType type = TIFFFieldDataType(field);
  return type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

// The current custom directory's tags, as TIFFGetField gives them.
std::vector<TiffTagValue> readValues(TIFF* tif) {
  std::vector<TiffTagValue> values;
  const int listed = TIFFGetTagListCount(tif);
  for (int i = 0; i < listed; ++i) {
    const std::uint32_t tag = TIFFGetTagListEntry(tif, i);
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field || TIFFFieldIsAnonymous(field) || isOffset(TIFFFieldDataType(field))) continue;
    const int elementBytes = TIFFFieldSetGetSize(field);
    const int readCount = TIFFFieldReadCount(field);
    if (elementBytes <= 0) continue;
    TiffTagValue value;
    value.tag = tag;
    const void* data = nullptr;
    if (TIFFFieldDataType(field) == TIFF_ASCII && !TIFFFieldPassCount(field)) {
      const char* text = nullptr;
      if (!TIFFGetField(tif, tag, &text) || !text) continue;
      value.count = static_cast<std::uint32_t>(std::strlen(text) + 1);
      data = text;
    } else if (TIFFFieldPassCount(field)) {
      if (readCount == TIFF_VARIABLE2) {
        std::uint32_t count = 0;
        if (!TIFFGetField(tif, tag, &count, &data)) continue;
        value.count = count;
      } else {
        std::uint16_t count = 0;
        if (!TIFFGetField(tif, tag, &count, &data)) continue;
        value.count = count;
      }
    } else if (readCount == 1) {
      alignas(8) std::uint8_t scalar[8] = {};
      if (elementBytes > 8 || !TIFFGetField(tif, tag, scalar)) continue;
      value.count = 1;
      value.storage.assign(scalar, scalar + elementBytes);
      values.push_back(std::move(value));
      continue;
    } else if (readCount > 1) {
      if (!TIFFGetField(tif, tag, &data)) continue;
      value.count = static_cast<std::uint32_t>(readCount);
    } else {
      continue;  // a count given by the samples per pixel: not in these tables
    }
    if (!data && value.count) continue;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    value.storage.assign(bytes, bytes + static_cast<std::size_t>(value.count) * static_cast<std::size_t>(elementBytes));
    values.push_back(std::move(value));
  }
  return values;
}

// Sets one value in the current custom directory; the variadic argument
// takes the promoted type TIFFSetField reads for the field's storage size.
bool setValue(TIFF* tif, const TiffTagValue& value) {
  const TIFFField* field = TIFFFieldWithTag(tif, value.tag);
  if (!field) return false;
  const void* data = value.storage.data();
  const int readCount = TIFFFieldReadCount(field);
  if (TIFFFieldDataType(field) == TIFF_ASCII && !TIFFFieldPassCount(field)) {
    return TIFFSetField(tif, value.tag, static_cast<const char*>(data)) != 0;
  }
  if (TIFFFieldPassCount(field)) {
    if (readCount == TIFF_VARIABLE2) return TIFFSetField(tif, value.tag, value.count, data) != 0;
    return TIFFSetField(tif, value.tag, static_cast<int>(value.count), data) != 0;
  }
  if (readCount != 1) return TIFFSetField(tif, value.tag, data) != 0;
  const std::uint8_t* s = value.storage.data();
  switch (value.storage.size()) {
    case 1: return TIFFSetField(tif, value.tag, static_cast<int>(s[0])) != 0;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, s, sizeof v);
      return TIFFSetField(tif, value.tag, static_cast<int>(v)) != 0;
    }
    case 4:
      if (isFloating(field)) {
        float v;
        std::memcpy(&v, s, sizeof v);
        return TIFFSetField(tif, value.tag, static_cast<double>(v)) != 0;
      } else {
        std::uint32_t v;
        std::memcpy(&v, s, sizeof v);
        return TIFFSetField(tif, value.tag, v) != 0;
      }
    case 8:
      if (isFloating(field)) {
        double v;
        std::memcpy(&v, s, sizeof v);
        return TIFFSetField(tif, value.tag, v) != 0;
      } else {
        std::uint64_t v;
        std::memcpy(&v, s, sizeof v);
        return TIFFSetField(tif, value.tag, v) != 0;
      }
    default: return false;
  }
}

bool writeOne(TIFF* tif, const std::vector<TiffTagValue>& values, int (*create)(TIFF*), std::uint64_t& offset) {
  if (values.empty()) return true;
  TIFFFreeDirectory(tif);  // libtiff 4.5's create functions do not free the one held
  if (create(tif) != 0) return false;
  for (const TiffTagValue& value : values) {
    if (!setValue(tif, value)) return false;
  }
  return TIFFWriteCustomDirectory(tif, &offset) != 0;
}

}  // namespace

bool readTiffSubDirectories(TIFF* tif, TiffSubDirectories& out) {
  std::uint64_t exif = 0, gps = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif)) exif = 0;
  if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gps)) gps = 0;
  if (!exif && !gps) return true;
  // Reading another directory frees the picture's but not its decoder's
  // state (libtiff 4.5); setting no compression has the decoder clean up.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (exif && TIFFReadEXIFDirectory(tif, exif)) out.exif = readValues(tif);
  if (gps && TIFFReadGPSDirectory(tif, gps)) out.gps = readValues(tif);
  // Back to the picture's directory, which the strips are read through.
  return TIFFSetDirectory(tif, 0) != 0;
}

bool writeTiffSubDirectories(TIFF* tif, const TiffSubDirectories& dirs, TiffSubDirectoryOffsets& offsets) {
  if (dirs.empty()) return true;
  // libtiff holds one directory at a time; writing these first, before the
  // picture's strips, spares going back to rewrite the picture's directory.
  if (!writeOne(tif, dirs.exif, TIFFCreateEXIFDirectory, offsets.exif) ||
      !writeOne(tif, dirs.gps, TIFFCreateGPSDirectory, offsets.gps)) {
    return false;
  }
  TIFFFreeDirectory(tif);
  return TIFFCreateDirectory(tif) == 0;
}

bool setTiffSubDirectoryTags(TIFF* tif, const TiffSubDirectoryOffsets& offsets) {
  if (offsets.exif && !TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets.exif)) return false;
  if (offsets.gps && !TIFFSetField(tif, TIFFTAG_GPSIFD, offsets.gps)) return false;
  return true;
}

std::optional<double> tiffTagNumber(const std::vector<TiffTagValue>& values, std::uint32_t tag) {
  for (const TiffTagValue& v : values) {
    if (v.tag != tag || v.count != 1) continue;
    const std::uint8_t* s = v.storage.data();
    switch (v.storage.size()) {
      case 8: {
        double d;
        std::memcpy(&d, s, 8);
        return d;
      }
      case 4: {
        float f;
        std::memcpy(&f, s, 4);
        return f;
      }
      case 2: {
        std::uint16_t u;
        std::memcpy(&u, s, 2);
        return u;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace destreak
