// A TIFF file's EXIF and GPS sub-directories (the camera's exposure, ISO,
// lens, time, place) and the EXIF directory's Interoperability directory,
// copied into the result entry by entry as the source stores them (see
// tiff_ifd.h): every tag, named by libtiff or not, with its type, count
// and value bytes, so that 1/250 s stays 1/250. Entries that are offsets
// into the file (a type IFD, or a tag known to hold one) are left out,
// except the Interoperability pointer, whose directory is written too and
// holds only values. A maker note is copied as bytes: offsets inside it
// may point into the source.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/tiff_ifd.h"

namespace destreak {

struct TiffSubDirectories {
  TiffLayout layout;  // the source's: the values' byte order
  std::vector<TiffRawEntry> exif, gps, interop;
  bool empty() const noexcept { return exif.empty() && gps.empty(); }
  // The EXIF entry of `tag`, or nullptr.
  const TiffRawEntry* exifEntry(std::uint16_t tag) const noexcept;
};

// Where the written sub-directories start (0: none written).
struct TiffSubDirectoryOffsets {
  std::uint64_t exif = 0, gps = 0;
};

// Reads, from the file's bytes, the sub-directories the current (first)
// directory points to; libtiff's own state is not touched. A sub-directory
// that cannot be read whole is left out.
void readTiffSubDirectories(TIFF* tif, TiffSubDirectories& out);

// Appends the sub-directories to a file just opened for writing, before
// the picture's strips and directory, which libtiff then appends after
// them. False when the file refuses the bytes.
bool writeTiffSubDirectories(TIFF* tif, const TiffSubDirectories& dirs, TiffSubDirectoryOffsets& offsets);

// The picture directory's pointers to what writeTiffSubDirectories wrote.
bool setTiffSubDirectoryTags(TIFF* tif, const TiffSubDirectoryOffsets& offsets);

// A one-element number entry's value (an integer type, a rational, a
// float or a double), read from the entries as the file holds them in
// `layout`'s byte order; none when the tag is absent, holds more than one
// value, or is a rational over 0.
std::optional<double> tiffEntryNumber(const std::vector<TiffRawEntry>& entries, std::uint16_t tag,
                                      const TiffLayout& layout);

}  // namespace destreak
