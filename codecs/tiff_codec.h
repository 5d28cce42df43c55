// TIFF files on libtiff: 8 and 16-bit unsigned and 32-bit float samples,
// grey or RGB with an optional extra (alpha) sample, strips or tiles,
// interleaved or one plane per sample, uncompressed, LZW, Deflate or
// PackBits. The result is written in the source's form: byte order, classic
// or BigTIFF, compression and predictor, strips or tiles and their size,
// and its descriptive tags (resolution, ICC profile, texts, XMP, the EXIF
// and GPS directories of tiff_exif.h). A raw colour frame (CFA photometric,
// TIFF/EP CFA tags) is read as grey samples with its CfaPattern
// (cfa_header.h), the tags written back as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/picture_file.h"
#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

namespace destreak {

// `name` is the file as messages name it. Throws EFOpenError for a file
// that cannot be opened, EInvalidGraphic (damaged, cut short, or a form not
// read) and EPictureTooLarge, all before any partial result escapes;
// libtiff's own messages are never printed, only quoted in ours.
SamplePicture readTiffFile(const std::string& path);
SamplePicture readTiffBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes = SIZE_MAX);

// The file in the picture's form (its metadata must come from readTiff*).
// Throws EWriteError (PictureEncodeFailed) when libtiff refuses.
ByteBuffer encodeTiff(const SamplePicture& picture, const std::string& name);
// Through AtomicFile: EFCreateError / EWriteError as for BMP.
void writeTiffFile(const std::string& path, const SamplePicture& picture, const std::string& sourcePath = {});

// The streamed forms: the header read and checked (SizeLimit::Rows) before
// any pixel memory, then rows in any order, decoded a strip or a row of
// tiles at a time; and the result written in the header's form, the rows
// given in file order, byte for byte what writeTiffFile writes.
std::unique_ptr<SampleRowReader> openTiffRows(const std::string& path);
std::unique_ptr<SampleRowWriter> createTiffRows(const std::string& path, const SampleHeader& header,
                                                const std::string& sourcePath = {});

}  // namespace destreak
