// The colour-to-index lookup against a plain scan of the table, on tables
// a picture really has (a grey ramp, a short table, duplicates, a full
// table of random colours) and on colours inside and outside them, one at a
// time and in runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/palette_lookup.h"

namespace destreak {
namespace {

// 0x00RRGGBB entries as a file stores them; words are R | G << 8 | B << 16.
std::uint32_t wordOf(std::uint32_t entry) {
  return (entry >> 16 & 0xFF) | (entry & 0xFF00) | (entry & 0xFF) << 16;
}

// What indexOf promises, by scanning: the lowest index of the colour; black
// missing from a short table, the first index beyond it; otherwise the
// lowest index of the nearest colour.
std::uint8_t scanIndexOf(const std::vector<std::uint32_t>& palette, std::size_t reachable, std::uint32_t word) {
  const std::size_t count = std::min({palette.size(), reachable, std::size_t{256}});
  for (std::size_t i = 0; i < count; ++i) {
    if (wordOf(palette[i]) == word) return static_cast<std::uint8_t>(i);
  }
  if (word == 0 && count < std::min(reachable, std::size_t{256})) return static_cast<std::uint8_t>(count);
  int best = 1 << 30;
  std::uint8_t index = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int c = static_cast<int>(wordOf(palette[i]) >> shift & 0xFF) - static_cast<int>(word >> shift & 0xFF);
      d += c * c;
    }
    if (d < best) best = d, index = static_cast<std::uint8_t>(i);
  }
  return index;
}

struct TableRow {
  const char* name;
  std::vector<std::uint32_t> palette;
  std::size_t reachable;
};

void PrintTo(const TableRow& row, std::ostream* os) { *os << row.name; }

std::vector<std::uint32_t> randomTable(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(rng() & 0xFFFFFF);
  return t;
}

std::vector<TableRow> tables() {
  std::vector<std::uint32_t> grey, duplicates = randomTable(256, 7);
  for (std::uint32_t i = 0; i < 256; ++i) grey.push_back(i * 0x010101);
  for (std::size_t i = 100; i < 256; ++i) duplicates[i] = duplicates[i % 37];  // late copies of early colours
  duplicates[200] = 0xFFFFFF;
  duplicates[201] = 0xFFFFFF;
  return {{"grey ramp", grey, 256},
          {"random full table", randomTable(256, 1), 256},
          {"short table without black", {0x102030, 0xFFFFFF, 0x808080}, 256},
          {"duplicates and white", duplicates, 256},
          {"four-bit", randomTable(16, 3), 16},
          {"one-bit", {0x000000, 0xFFFFFF}, 2},
          {"longer than reachable", randomTable(40, 5), 16}};
}

class PaletteLookupTest : public ::testing::TestWithParam<TableRow> {};

TEST_P(PaletteLookupTest, AgreesWithAScanOfTheTable) {
  const TableRow& row = GetParam();
  const PaletteLookup lookup(row.palette, row.reachable);
  std::vector<std::uint32_t> words = {0, 0xFFFFFF, 0x010101, 0x7F7F7F};
  for (std::uint32_t e : row.palette) words.push_back(wordOf(e));
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) words.push_back(rng() & 0xFFFFFF);
  for (std::uint32_t word : words) {
    // The high byte is ignored (-1 writes white).
    for (std::uint32_t high : {0u, 0xFF000000u}) {
      const auto colour = static_cast<std::int32_t>(word | high);
      ASSERT_EQ(int{lookup.indexOf(colour)}, int{scanIndexOf(row.palette, row.reachable, word)})
          << "colour " << std::hex << colour;
    }
  }
}

// The bulk lookup, which takes eight colours at a time where the processor
// has vector gathers, against one lookup per colour: runs of table colours
// (a picture's usual case) broken now and then by a colour the table lacks,
// at every start and length that splits the groups of eight differently.
TEST_P(PaletteLookupTest, RunsAgreeWithSingleLookups) {
  const TableRow& row = GetParam();
  const PaletteLookup lookup(row.palette, row.reachable);
  const std::size_t count = std::min({row.palette.size(), row.reachable, std::size_t{256}});
  std::mt19937 rng(13);
  std::vector<std::int32_t> colours(1100);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const bool stranger = i % 97 == 50 || (i > 700 && rng() % 5 == 0);
    const std::uint32_t word = stranger ? rng() & 0xFFFFFF : wordOf(row.palette[rng() % count]);
    colours[i] = static_cast<std::int32_t>(word | (rng() % 2 ? 0xFF000000u : 0u));
  }
  std::vector<std::uint8_t> out(colours.size() + 1);
  auto check = [&](std::size_t start, std::size_t n) {
    std::fill(out.begin(), out.end(), std::uint8_t{0xA5});
    lookup.indicesOf(colours.data() + start, static_cast<std::int32_t>(n), out.data());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(int{out[i]}, int{lookup.indexOf(colours[start + i])}) << "start " << start << ", n " << n << ", at " << i;
    }
    ASSERT_EQ(out[n], 0xA5) << "stored past the run: start " << start << ", n " << n;
  };
  for (std::size_t start : {0u, 1u, 5u}) {
    for (std::size_t n = 0; n <= 40; ++n) check(start, n);
  }
  check(0, colours.size());
  check(3, colours.size() - 3);
}

INSTANTIATE_TEST_SUITE_P(Tables, PaletteLookupTest, ::testing::ValuesIn(tables()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace destreak
