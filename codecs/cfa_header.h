// The colour filter array a raw colour frame's header names, as the
// picture model's CfaPattern: FITS's BAYERPAT (or a COLORTYP that spells a
// pattern) with XBAYROFF and YBAYROFF, TIFF/EP's CFARepeatPatternDim and
// CFAPattern (with DNG's CFAPlaneColor and CFALayout), EXIF's CFAPattern. Only 2 x 2 patterns of red, green and blue are understood;
// any other pattern is refused with EInvalidGraphic (CfaPatternUnknown)
// naming it, since filtering it as grey would mix its colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/cfa_pattern.h"

namespace destreak {

// How the header's pattern lies against the picture's rows: the pattern
// describes the frame read from `patternFirstRowStored` (true: from the
// first stored row down; false: from the last stored row up), its cell
// (0, 0) at the offsets' pixel of that reading. `bottomUp` and `heightPx`
// are the picture's (SampleShape).
struct CfaPlacement {
  std::int64_t xOffset = 0, yOffset = 0;
  bool patternFirstRowStored = true;
  bool bottomUp = false;
  std::int64_t heightPx = 0;
};

// A FITS pattern value ('RGGB', 'BGGR', 'GRBG', 'GBRG', any case, padded
// or not) for `format`'s file `name`.
CfaPattern bayerPatternOf(const std::string& value, const CfaPlacement& placement, const std::string& name,
                          const char* format);

// Whether a FITS COLORTYP value spells a filter pattern (letters of the
// filter colours R, G, B, C, M, Y, W only, four or more) rather than a
// picture's colour kind such as 'MONO' or 'RGB'.
bool spellsCfaPattern(const std::string& value);

// A TIFF/EP pattern: `rows` x `columns` cells, `colours` row by row in
// TIFF/EP's codes (0 red, 1 green, 2 blue, 3 cyan, 4 magenta, 5 yellow,
// 6 white).
CfaPattern tiffCfaPatternOf(std::uint32_t rows, std::uint32_t columns, const std::vector<std::uint8_t>& colours,
                            const CfaPlacement& placement, const std::string& name);

// A DNG pattern: CFAPattern's values index `planeColours` (CFAPlaneColor,
// in TIFF/EP's codes; empty: the values are the codes), the cells on the grid
// CFALayout `layout` names. Only layout 1, the rectangular grid, is
// understood: the others stagger every other row or column by half a pixel.
CfaPattern dngCfaPatternOf(std::uint32_t rows, std::uint32_t columns, const std::vector<std::uint8_t>& pattern,
                           const std::vector<std::uint8_t>& planeColours, std::uint16_t layout,
                           const CfaPlacement& placement, const std::string& name);

// EXIF's CFAPattern (tag 41730, type UNDEFINED) as a camera writes it: two
// SHORTs, the repeat's columns then its rows, then the colours row by row
// in TIFF/EP's codes. The SHORTs are in the file's byte order
// (`bigEndian`), but some cameras write them big-endian in any file: the
// order whose sizes agree with the value's length is taken.
CfaPattern exifCfaPatternOf(const std::vector<std::uint8_t>& value, bool bigEndian, const CfaPlacement& placement,
                            const std::string& name);

}  // namespace destreak
