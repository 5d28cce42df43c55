// Recognising Windows metafiles (WMF, placeable or not, and EMF) by their
// headers and taking their size from them. Metafiles are shown, never drawn
// or processed, so nothing beyond the header is interpreted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace destreak {

struct MetafileSize {
  std::int32_t widthPx = 0;
  std::int32_t heightPx = 0;
};

// Size in pixels at 96 pixels per inch:
//  - placeable WMF (key 0x9AC6CDD7): its bounding box in units of 1/inch,
//    with the header checksum and the standard header after it checked;
//  - standard WMF (type 1 or 2, 9-word header, version 0x100 or 0x300): the
//    window extent of its first SetWindowExt record, 0 x 0 without one;
//  - EMF (first record of type 1 with the " EMF" signature): its frame,
//    in hundredths of a millimetre.
// nullopt when `bytes` (the start of the file) is none of these.
std::optional<MetafileSize> readMetafileSize(std::span<const std::uint8_t> bytes);

// The size from the start of the file at `path`: EFOpenError when it cannot
// be opened, EInvalidGraphic (InvalidMetafile) when it is none of these.
MetafileSize readMetafileFileSize(const std::string& path);

}  // namespace destreak
