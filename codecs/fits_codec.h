// FITS files on CFITSIO: the primary picture with BITPIX 8, 16, 32, -32 or
// -64, NAXIS = 2 (grey) or NAXIS = 3 with NAXIS3 = 3 (red, green and blue
// planes). Samples are held as stored; BZERO and BSCALE make the physical
// values that the levels compare. Rows as astronomy viewers show them: the
// first row of the data array is the picture's bottom row, unless the
// header says ROWORDER = 'TOP-DOWN'. The result keeps every header card in
// order, adds one HISTORY card, updates CHECKSUM and DATASUM when the
// source had them, and carries any extensions over byte for byte. A raw
// colour frame's BAYERPAT is read into the shape's CfaPattern (cfa_header.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/picture_file.h"
#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

namespace destreak {

// As readTiffFile / encodeTiff / writeTiffFile (tiff_codec.h); `history`
// is the text of the HISTORY card (at most 72 characters are kept per card,
// longer texts continue on further HISTORY cards).
SamplePicture readFitsFile(const std::string& path);
SamplePicture readFitsBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes = SIZE_MAX);
ByteBuffer encodeFits(const SamplePicture& picture, const std::string& name, const std::string& history);
void writeFitsFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                   const std::string& sourcePath = {});

// The streamed forms: the header read and checked (SizeLimit::Rows) before
// any pixel memory, then rows of any plane in any order; and the result
// written in the header's form, byte for byte what writeFitsFile writes.
// streams() is false for a file with CHECKSUM or DATASUM, whose header
// sums the data written after it.
std::unique_ptr<SampleRowReader> openFitsRows(const std::string& path);
std::unique_ptr<SampleRowWriter> createFitsRows(const std::string& path, const SampleHeader& header,
                                                const std::string& history, const std::string& sourcePath = {});

}  // namespace destreak
