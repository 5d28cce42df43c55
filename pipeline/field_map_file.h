// A field map as JSON: what --estimate --map-out writes and --map reads
// back, so that a user can keep a map for a night's frames or mend a
// region by hand. One object: the picture's size, the grid, the verdict,
// and one object per region (its centre, step, angle, length, FWHM,
// eccentricity and star count). Only the size, the grid and the regions'
// steps are applied; the rest is there to read, and is checked to be
// numbers when present.
#pragma once

#include <string>
#include <string_view>

#include "filter/step_grid.h"
#include "stars/field_map.h"

namespace destreak::pipeline {

// Why the map is (or is not) uniform, in words.
std::string fieldVerdict(const stars::FieldMap& map);

std::string fieldMapJson(const stars::FieldMap& map);

// Parses `text` strictly (no comments, trailing commas, duplicate or
// unknown keys) as a map of a widthPx x heightPx picture. Throws
// EFieldMapError (FieldMapInvalid) naming `name` and what is wrong.
stars::FieldMap parseFieldMap(std::string_view text, std::string_view name, std::int32_t widthPx,
                              std::int32_t heightPx);
// The same from the file at `path`; EFOpenError when it cannot be read.
stars::FieldMap readFieldMap(const std::string& path, std::int32_t widthPx, std::int32_t heightPx);

// The steps the varying pass follows.
filter::StepGrid stepGridOf(const stars::FieldMap& map);

}  // namespace destreak::pipeline
