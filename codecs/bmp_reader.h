// Reading Windows bitmap (BMP) files into a Bitmap that keeps the file's own
// pixel format (see pixel_format.h): core, 40-byte and larger headers; 1, 4,
// 8, 16, 24 and 32 bits per pixel; colour tables; bit-field masks; bottom-up
// and top-down rows. RLE4 and RLE8 files are decoded into 32 bits per pixel,
// uncompressed, without a colour table.
//
// A 0-byte file is the empty 0 x 0 bitmap. An uncompressed file that ends
// inside its pixel data loads at full size with the missing bytes 0.
//
// Errors (see errors.h):
//   EReadError "Erreur de lecture du flux": the file ends inside the headers,
//     the masks or the colour table (so every file of 1 to 13 bytes);
//   EInvalidGraphic "Image bitmap incorrecte": no "BM"; planes other than 1;
//     an unknown header size; bits per pixel other than 1, 4, 8, 16, 24, 32;
//     a compression other than none, RLE8 at 8 bits, RLE4 at 4 bits or bit
//     fields at 16 and 32 bits; a width or height of 0, a negative width, or
//     either above kBmpMaxDimensionPx; RLE stored top-down; masks that are not
//     one run of bits inside the pixel or that overlap; pixel data that would
//     begin inside the headers; a palette picture without a colour table; a
//     linked or embedded colour profile (it would be lost on saving);
//   EWin32Error, the system error form: the pixel memory cannot be had,
//     above all more than kBmpMaxPixelBytes (bmp_limits.h);
//   EFOpenError "Impossible d'ouvrir le fichier %s" (readBmpFile only).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/bitmap.h"
#include "codecs/bmp_limits.h"

namespace destreak {

Bitmap readBmp(std::span<const std::uint8_t> bytes, const BmpLimits& limits = {});

// Opens `path` read-only. The headers are read first and the pixel bytes go
// straight into the bitmap's storage, so loading costs one pass over the
// file and no second buffer.
Bitmap readBmpFile(const std::string& path, const BmpLimits& limits = {});

// A BMP file opened once and its headers read and checked, before any pixel
// memory is taken: the caller learns the size, refuses the file by a limit
// of its own or goes on to read the pixels whole (readBitmap) or a few rows
// at a time (BmpFileReader), from the same open file. Opening throws what
// readBmpFile throws for the headers (EFOpenError, EReadError,
// EInvalidGraphic), except that a picture above limits.maxPixelBytes is
// refused only when its pixels are asked for.
class BmpFile {
 public:
  explicit BmpFile(const std::string& path, const BmpLimits& limits = {});
  ~BmpFile();
  BmpFile(BmpFile&&) noexcept;
  BmpFile& operator=(BmpFile&&) noexcept;

  std::int32_t widthPx() const noexcept;  // 0 x 0 for a 0-byte file
  std::int32_t heightPx() const noexcept;
  // Whether its rows can only be had once the whole picture is decoded
  // (RLE): a reader of rows then holds the picture after all.
  bool decodedWhole() const noexcept;

  // The picture as readBmpFile gives it; the file is used up.
  Bitmap readBitmap() &&;

 private:
  friend class BmpFileReader;
  struct State;
  std::unique_ptr<State> state_;
};

// A BMP file read a few rows at a time, for a caller that filters bands of
// rows as it goes and never holds the whole picture (destreak-cli). Opening
// reads and checks the headers, failing as readBmpFile would; an RLE file is
// decoded whole there. readRows() then copies stored rows, from any thread.
class BmpFileReader {
 public:
  explicit BmpFileReader(const std::string& path, const BmpLimits& limits = {});
  // From a file whose headers are read already: fails as readBmpFile would
  // for the pixels (the system error form above limits.maxPixelBytes).
  explicit BmpFileReader(BmpFile&& file);
  ~BmpFileReader();
  BmpFileReader(const BmpFileReader&) = delete;
  BmpFileReader& operator=(const BmpFileReader&) = delete;

  std::int32_t widthPx() const noexcept;
  std::int32_t heightPx() const noexcept;  // 0 x 0 for a 0-byte file
  // The picture's format as readBmpFile would hold it, in a bitmap one row
  // high: its decodeRow and encodeRow read and write the rows readRows gives.
  const Bitmap& rowFormat() const noexcept;
  // Copies the stored rows [first, first + count), in file order (the bottom
  // row first in a bottom-up picture), into `out`; the bytes a short file
  // lacks are 0, as readBmpFile leaves them. EReadError when a read fails.
  void readRows(std::int32_t first, std::int32_t count, std::uint8_t* out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The picture's width and height from the file's headers alone, before any
// pixel memory is taken: a caller with a size limit of its own refuses a
// file that claims a huge picture at the cost of reading its headers. 0 x 0
// for a 0-byte file. Throws what readBmpFile throws for the headers, except
// that a picture above limits.maxPixelBytes is reported with its size here.
struct BmpSize {
  std::int32_t widthPx = 0, heightPx = 0;
};
BmpSize peekBmpFileSize(const std::string& path, const BmpLimits& limits = {});

// A reduced copy of the picture for a preview, read without holding the
// picture: only the rows it shows are read (or, for RLE, decoded) and only
// their sampled pixels kept, so a file claiming a huge picture costs little
// more than one of its rows. The copy fits within boxWidthPx x boxHeightPx
// with the aspect kept (the sides rounded down, at least 1) and is never
// enlarged; each of its pixels is the nearest picture pixel, as SampleGrid
// says. A 0-byte file gives an empty copy of an empty picture. Throws what
// peekBmpFileSize throws.
struct BmpSample {
  std::int32_t widthPx = 0, heightPx = 0;              // the picture's own size
  std::int32_t sampleWidthPx = 0, sampleHeightPx = 0;  // the copy's
  std::vector<std::int32_t> words;  // colour words, top row first
};
BmpSample readBmpFileSample(const std::string& path, std::int32_t boxWidthPx, std::int32_t boxHeightPx,
                            const BmpLimits& limits = {});

}  // namespace destreak
