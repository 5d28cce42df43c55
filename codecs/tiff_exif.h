// A TIFF file's EXIF and GPS sub-directories (the camera's exposure, ISO,
// lens, time, place), read with libtiff's field tables and written back
// into the result. Only tags libtiff knows by name are kept: a private or
// unknown tag has no type libtiff can set in a new directory, and offset
// tags (the interoperability directory) would point into the source.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace destreak {

// One tag's value as libtiff's TIFFGetField gives it: a text, a scalar, a
// fixed array or a counted array of elements of libtiff's storage size.
struct TiffTagValue {
  std::uint32_t tag = 0;
  std::uint32_t count = 0;  // elements held
  std::vector<std::uint8_t> storage;
};

struct TiffSubDirectories {
  std::vector<TiffTagValue> exif, gps;
  bool empty() const noexcept { return exif.empty() && gps.empty(); }
};

// Where the written sub-directories start (0: none written).
struct TiffSubDirectoryOffsets {
  std::uint64_t exif = 0, gps = 0;
};

// Reads the sub-directories the current (first) directory points to and
// goes back to that directory. A sub-directory libtiff cannot read is left
// out; false only when the first directory cannot be read again.
bool readTiffSubDirectories(TIFF* tif, TiffSubDirectories& out);

// Writes the sub-directories into a file just opened for writing, before
// the picture's own directory is begun, and starts that directory afresh.
// False when libtiff refuses.
bool writeTiffSubDirectories(TIFF* tif, const TiffSubDirectories& dirs, TiffSubDirectoryOffsets& offsets);

// The picture directory's pointers to what writeTiffSubDirectories wrote.
bool setTiffSubDirectoryTags(TIFF* tif, const TiffSubDirectoryOffsets& offsets);

// A rational or SHORT tag's single value as readTiffSubDirectories holds
// it (libtiff gives a rational as a float or a double); none when the tag
// is absent or holds more than one value.
std::optional<double> tiffTagNumber(const std::vector<TiffTagValue>& values, std::uint32_t tag);

}  // namespace destreak
