// Writing a bitmap as a BMP file in the form it is held: the held header kind
// (40-byte, or 12-byte core), masks after a 40-byte header with bit fields,
// the colour table, then the stored rows as they are. Nothing is converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bitmap.h"

namespace destreak {

// Everything of the file that precedes the pixel data: file header,
// information header, masks and colour table. Empty for an empty bitmap.
std::vector<std::uint8_t> bmpPrologue(const Bitmap& bitmap);
// The same for a picture of that format and size held elsewhere (written a
// band at a time).
std::vector<std::uint8_t> bmpPrologue(const PixelFormat& format, std::int32_t widthPx, std::int32_t heightPx);

// The whole file into `out` (replacing its contents); an empty bitmap gives
// no bytes at all.
void writeBmp(const Bitmap& bitmap, std::vector<std::uint8_t>& out);

// Writes the file at `path` so that it appears only once complete (see
// atomic_file.h): EFCreateError when it cannot be created, EWriteError when
// writing fails part-way; in both cases an earlier file of that name is left
// exactly as it was. A `path` naming the file `sourcePath` names is refused.
void saveBmpFile(const Bitmap& bitmap, const std::string& path, const std::string& sourcePath = {});

}  // namespace destreak
