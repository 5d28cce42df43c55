// FITS files made from header cards in the test itself, a few records of
// bytes: the codec tests' sources for header forms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace destreak::testing {

// A FITS primary header of these cards, padded, and `dataBytes` of zeros.
inline std::vector<std::uint8_t> fitsFile(const std::vector<std::string>& cards, std::size_t dataBytes) {
  std::string header;
  for (std::string card : cards) {
    card.resize(80, ' ');
    header += card;
  }
  header += std::string("END").append(77, ' ');
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.resize(out.size() + (dataBytes + 2879) / 2880 * 2880, 0);
  return out;
}

// A card "KEY     =        value", the value right-aligned in column 30.
inline std::string card(const char* key, const std::string& value) {
  std::string c = key;
  c.resize(8, ' ');
  std::string v = value;
  v.insert(0, 20 - std::min<std::size_t>(20, v.size()), ' ');
  return c + "= " + v;
}

}  // namespace destreak::testing
