// XISF files: an 8-byte signature, the XML header's length, then the header
// and the data blocks it locates. The picture is the header's first Image:
// grey or RGB (each with an optional alpha channel), 2-D, UInt8, UInt16,
// UInt32, Float32 or Float64 samples, planar (the default) or interleaved
// ("Normal") storage, either byte order, in an attached block that may be
// zlib, LZ4, LZ4HC or Zstandard compressed, byte-shuffled and checksummed.
// UInt32 samples are held as Int32 with the top bit flipped and zero = 2^31,
// FITS's own unsigned form, so that the filter's types serve them.
//
// The result keeps the header as it was read: every element and attribute
// in order, Properties and FITSKeywords in place; one FITSKeyword HISTORY is
// added after the picture's last FITSKeyword. The picture's block is
// written in the source's form (same codec, shuffling and checksum
// algorithm), every other attached block byte for byte, all laid out anew
// after the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/picture_file.h"
#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

namespace destreak {

// As readFitsFile / encodeFits / writeFitsFile (fits_codec.h).
SamplePicture readXisfFile(const std::string& path);
SamplePicture readXisfBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes = SIZE_MAX);
ByteBuffer encodeXisf(const SamplePicture& picture, const std::string& name, const std::string& history);
void writeXisfFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                   const std::string& sourcePath = {});

// The streamed forms, as FITS's. streams() is false for a compressed or
// checksummed picture block, which is read and written whole.
std::unique_ptr<SampleRowReader> openXisfRows(const std::string& path);
std::unique_ptr<SampleRowWriter> createXisfRows(const std::string& path, const SampleHeader& header,
                                                const std::string& history, const std::string& sourcePath = {});

}  // namespace destreak
