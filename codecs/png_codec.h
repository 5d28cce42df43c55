// PNG files on libpng: 1 to 16-bit grey, grey+alpha, RGB, RGBA and palette
// pictures. Palette pictures are held as RGB (RGBA with a tRNS chunk) and
// written back as indices into the same palette; grey below 8 bits is held
// as its own values (0 to 2^depth - 1), not stretched. The result keeps the
// source's header (depth, colour type, interlacing), its palette and
// transparency, the chunks that describe colour (gAMA, cHRM, sRGB, iCCP),
// text (tEXt, zTXt, iTXt, before or after the pixels as they were), pHYs,
// tIME, bKGD, sBIT, eXIf and chunks libpng does not know.
// What those chunks cost while they are read (inflated texts above all) is
// held to a budget in proportion to the picture; a file past it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/picture_file.h"
#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

namespace destreak {

// As readTiffFile / encodeTiff / writeTiffFile (tiff_codec.h).
SamplePicture readPngFile(const std::string& path);
SamplePicture readPngBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes = SIZE_MAX);
ByteBuffer encodePng(const SamplePicture& picture, const std::string& name);
void writePngFile(const std::string& path, const SamplePicture& picture, const std::string& sourcePath = {});

// The streamed forms: the header read and checked (SizeLimit::Rows) before
// any pixel memory, then the rows in order (streams() is false for an
// interlaced file, whose rows come in passes); and the result written in
// the header's form, byte for byte what writePngFile writes.
std::unique_ptr<SampleRowReader> openPngRows(const std::string& path);
std::unique_ptr<SampleRowWriter> createPngRows(const std::string& path, const SampleHeader& header,
                                               const std::string& sourcePath = {});

}  // namespace destreak
