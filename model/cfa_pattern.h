// The colour filter array of a one-shot-colour camera's raw frame: each
// pixel holds one colour, the colours repeating in a small pattern of cells
// (2 x 2 for a Bayer mosaic). Such a frame must be filtered one phase of
// the pattern at a time, so that a pixel only ever takes the value of a
// pixel of its own colour. Standard C++ only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace destreak {

enum class CfaColour : std::uint8_t { Red, Green, Blue };

// What the file's header says of the pattern, in picture coordinates (x
// right, y down from the top row): pixel (x, y) has the colour of cell
// ((x + phaseX) mod widthCells, (y + phaseY) mod heightCells). A picture
// without a pattern has widthCells = heightCells = 0. The codecs accept
// only 2 x 2 patterns of red, green and blue; anything else is refused
// when the header is read.
struct CfaPattern {
  std::int32_t widthCells = 0, heightCells = 0;
  std::array<CfaColour, 4> cells{};  // row by row
  std::int32_t phaseX = 0, phaseY = 0;

  constexpr bool isMosaic() const { return widthCells > 0 && heightCells > 0; }

  constexpr CfaColour colourAt(std::int64_t x, std::int64_t y) const {
    const std::int64_t cx = (x + phaseX) % widthCells, cy = (y + phaseY) % heightCells;
    return cells[static_cast<std::size_t>(cy * widthCells + cx)];
  }

  // The pattern as seen from pixel (0, 0), e.g. "RGGB": what a header
  // without offsets would say.
  std::string name() const {
    std::string out;
    for (std::int64_t y = 0; y < heightCells; ++y) {
      for (std::int64_t x = 0; x < widthCells; ++x) out.push_back("RGB"[static_cast<int>(colourAt(x, y))]);
    }
    return out;
  }

  friend bool operator==(const CfaPattern&, const CfaPattern&) = default;
};

}  // namespace destreak
