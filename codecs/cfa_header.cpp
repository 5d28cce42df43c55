#include "codecs/cfa_header.h"

#include <algorithm>
#include <cctype>

#include "platform/errors.h"

namespace destreak {
namespace {

[[noreturn]] void unknown(const std::string& name, const char* format, const std::string& pattern) {
  throw EInvalidGraphic(Msg::CfaPatternUnknown, {name, format, pattern});
}

std::int32_t parity(std::int64_t v) { return static_cast<std::int32_t>(((v % 2) + 2) % 2); }

// Cells in the reading the header describes, placed in picture rows. The
// picture's row y is the reading's row y when both run the same way, and
// its row H - 1 - y otherwise; on a pattern two rows high, H - 1 - y has
// the parity of y + H - 1, so a flip is only a shift of the phase.
CfaPattern placed(const std::array<CfaColour, 4>& cells, const CfaPlacement& p) {
  CfaPattern out;
  out.widthCells = out.heightCells = 2;
  out.cells = cells;
  const bool sameWay = p.patternFirstRowStored != p.bottomUp;
  out.phaseX = parity(p.xOffset);
  out.phaseY = parity(sameWay ? p.yOffset : p.yOffset + p.heightPx - 1);
  return out;
}

// The four cells of a Bayer pattern spelled in capitals, if it is one.
bool bayerCells(const std::string& letters, std::array<CfaColour, 4>& cells) {
  static const char* const kBayer[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
  if (std::find(std::begin(kBayer), std::end(kBayer), letters) == std::end(kBayer)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    cells[i] = letters[i] == 'R' ? CfaColour::Red : letters[i] == 'G' ? CfaColour::Green : CfaColour::Blue;
  }
  return true;
}

std::string trimmedUpper(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c != ' ') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

CfaPattern bayerPatternOf(const std::string& value, const CfaPlacement& placement, const std::string& name,
                          const char* format) {
  std::array<CfaColour, 4> cells{};
  if (!bayerCells(trimmedUpper(value), cells)) unknown(name, format, "'" + value + "'");
  return placed(cells, placement);
}

bool spellsCfaPattern(const std::string& value) {
  const std::string letters = trimmedUpper(value);
  return letters.size() >= 4 && letters.find_first_not_of("RGBCMYW") == std::string::npos;
}

CfaPattern tiffCfaPatternOf(std::uint32_t rows, std::uint32_t columns, const std::vector<std::uint8_t>& colours,
                            const CfaPlacement& placement, const std::string& name) {
  std::string letters;
  for (const std::uint8_t c : colours) letters.push_back(c < 7 ? "RGBCMYW"[c] : '?');
  std::array<CfaColour, 4> cells{};
  if (rows != 2 || columns != 2 || colours.size() != 4 || !bayerCells(letters, cells)) {
    unknown(name, "TIFF", std::to_string(rows) + " x " + std::to_string(columns) + " '" + letters + "'");
  }
  return placed(cells, placement);
}

CfaPattern dngCfaPatternOf(std::uint32_t rows, std::uint32_t columns, const std::vector<std::uint8_t>& pattern,
                           const std::vector<std::uint8_t>& planeColours, std::uint16_t layout,
                           const CfaPlacement& placement, const std::string& name) {
  // Without CFAPlaneColor the values are TIFF/EP's colour codes themselves
  // (DNG's default planes, red, green and blue, are codes 0, 1 and 2).
  std::vector<std::uint8_t> colours = pattern;
  if (!planeColours.empty()) {
    for (std::uint8_t& v : colours) v = v < planeColours.size() ? planeColours[v] : std::uint8_t{0xFF};
  }
  if (layout != 1) {
    std::string letters;
    for (const std::uint8_t c : colours) letters.push_back(c < 7 ? "RGBCMYW"[c] : '?');
    unknown(name, "TIFF", std::to_string(rows) + " x " + std::to_string(columns) + " '" + letters + "' in CFA layout " +
                              std::to_string(layout));
  }
  return tiffCfaPatternOf(rows, columns, colours, placement, name);
}

CfaPattern exifCfaPatternOf(const std::vector<std::uint8_t>& value, bool bigEndian, const CfaPlacement& placement,
                            const std::string& name) {
  auto shortAt = [&](std::size_t i, bool big) {
    return static_cast<std::uint32_t>(big ? value[i] << 8 | value[i + 1] : value[i + 1] << 8 | value[i]);
  };
  auto fits = [&](bool big) {
    return std::uint64_t{shortAt(0, big)} * shortAt(2, big) == value.size() - 4;
  };
  if (value.size() < 4) unknown(name, "TIFF", "an EXIF CFAPattern of " + std::to_string(value.size()) + " bytes");
  const bool big = fits(bigEndian) || !fits(!bigEndian) ? bigEndian : !bigEndian;
  const std::vector<std::uint8_t> colours(value.begin() + 4, value.end());
  return tiffCfaPatternOf(shortAt(2, big), shortAt(0, big), colours, placement, name);
}

}  // namespace destreak
