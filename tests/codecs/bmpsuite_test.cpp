// Walks the public BMP suite: every file is read and compared with the
// author's reference renderings, and the outcome must match its line in
// bmpsuite_golden.txt (verdict and a checksum of the decoded colour words).
//
// Rules: a g/ file must match its main reference; a q/ file must match one of
// its references or fail with an error of the message table; b/ and x/ files
// must load or fail with one. Rerun with DESTREAK_UPDATE_GOLDEN=1 to rewrite
// the golden file after a deliberate change, and review the diff.
#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/bit_fields.h"
#include "codecs/bmp_reader.h"
#include "platform/errors.h"

namespace destreak {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(DESTREAK_TEST_DATA_DIR) / "bmpsuite";
const std::filesystem::path kGolden =
    std::filesystem::path(DESTREAK_SOURCE_DIR) / "tests/codecs/bmpsuite_golden.txt";

// file -> its references in html/, main one first ('-' entries dropped).
std::map<std::string, std::vector<std::string>> loadReferences() {
  std::map<std::string, std::vector<std::string>> refs;
  std::ifstream in(kSuite / "REFERENCES.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    std::vector<std::string>& list = refs[line.substr(0, tab)];
    std::stringstream rest(line.substr(tab + 1));
    for (std::string r; std::getline(rest, r, ',');) {
      if (r != "-") list.push_back(r);
    }
  }
  return refs;
}

struct GoldenLine {
  std::string verdict;   // "ref NAME", "error MESSAGE" or "loads"
  std::string checksum;  // of the decoded colour words; "-" after an error
};

std::map<std::string, GoldenLine> loadGolden() {
  std::map<std::string, GoldenLine> golden;
  std::ifstream in(kGolden);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string file, checksum, verdict;
    std::getline(fields, file, '\t');
    std::getline(fields, checksum, '\t');
    std::getline(fields, verdict);
    golden[file] = {verdict, checksum};
  }
  return golden;
}

std::vector<std::string> suiteFiles() {
  std::vector<std::string> files;
  for (const char* folder : {"g", "q", "b", "x"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kSuite / folder)) {
      if (entry.path().extension() == ".bmp") files.push_back(std::string(folder) + "/" + entry.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// FNV-1a over the size and every colour word, row by row from the top.
std::string checksum(const Bitmap& b) {
  std::uint32_t h = 2166136261u;
  auto add = [&h](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
  };
  add(static_cast<std::uint32_t>(b.widthPx()));
  add(static_cast<std::uint32_t>(b.heightPx()));
  std::vector<std::int32_t> row(static_cast<std::size_t>(b.widthPx()));
  for (std::int32_t y = 0; y < b.heightPx(); ++y) {
    b.readRow(y, 0, b.widthPx(), row.data());
    for (std::int32_t c : row) add(static_cast<std::uint32_t>(c));
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

// The references scale every channel to the full byte (a 5-bit 31 shows as
// 255), while a colour word keeps a field's top bits with zeros below it.
// Masked pictures are therefore compared on the fields themselves: each
// field of the stored pixel, scaled to 0..255, must give the reference's
// byte. A field of at most 8 bits must round to it exactly. A wider field is
// finer than the 8-bit reference, which was made from the same source and
// not from the field, so the reference may be either neighbour of the
// field's exact value (rgb32-111110 has 1690 of 2047, 210.53, shown as 210).
bool channelMatches(std::uint32_t field, int bits, int want) {
  if (bits == 0) return want == 0;
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t scaled2 = field * 255u * 2;  // twice the exact value, times max
  if (bits <= 8) return static_cast<std::uint64_t>(want) == (scaled2 + max) / (2 * max);
  const std::uint64_t floor = field * 255u / max, ceil = (field * 255u + max - 1) / max;
  return static_cast<std::uint64_t>(want) == floor || static_cast<std::uint64_t>(want) == ceil;
}

bool pixelMatches(const Bitmap& b, const BitFields& fields, std::int32_t x, std::int32_t y, QRgb want) {
  const int bpp = b.format().bitsPerPixel;
  if (bpp != 16 && bpp != 32) {
    const auto have = static_cast<std::uint32_t>(b.pixel(x, y));
    return have == (std::uint32_t(qRed(want)) | qGreen(want) << 8 | qBlue(want) << 16);
  }
  const std::uint8_t* p = b.rowBytes(y) + std::size_t(x) * (bpp / 8);
  std::uint32_t v = p[0] | p[1] << 8;
  if (bpp == 32) v |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  auto ok = [v](const BitField& f, int w) { return channelMatches((v & f.mask) >> f.shift, f.bits, w); };
  return ok(fields.red, qRed(want)) && ok(fields.green, qGreen(want)) && ok(fields.blue, qBlue(want));
}

// Compares RGB only. A reference's transparent pixels carry no colour to
// compare (the -b and -0 renderings give the opaque alternatives), and the
// suite's alpha pictures are stored with straight, not premultiplied, colour.
bool matches(const Bitmap& b, const QImage& reference, std::string* why) {
  if (reference.width() != b.widthPx() || reference.height() != b.heightPx()) {
    *why = "size " + std::to_string(reference.width()) + "x" + std::to_string(reference.height());
    return false;
  }
  const QImage ref = reference.convertToFormat(QImage::Format_ARGB32);
  const BitFields fields = BitFields::forFormat(b.format());
  for (std::int32_t y = 0; y < b.heightPx(); ++y) {
    for (std::int32_t x = 0; x < b.widthPx(); ++x) {
      const QRgb want = ref.pixel(x, y);
      if (qAlpha(want) == 0 || pixelMatches(b, fields, x, y, want)) continue;
      std::ostringstream os;
      os << "at " << x << "," << y << " colour word " << std::hex << b.pixel(x, y) << ", reference 0xRRGGBB "
         << (want & 0xFFFFFF);
      *why = os.str();
      return false;
    }
  }
  return true;
}

struct Outcome {
  GoldenLine line;
  std::string detail;  // why references did not match
};

Outcome run(const std::string& file, const std::vector<std::string>& references) {
  Outcome out;
  Bitmap b;
  try {
    b = readBmpFile((kSuite / file).string());
  } catch (const Exception& e) {
    out.line = {"error " + e.message(), "-"};
    return out;
  }
  out.line = {"loads", checksum(b)};
  for (const std::string& r : references) {
    const QImage reference((kSuite / "html" / r).string().c_str());
    std::string why = "unreadable";
    if (!reference.isNull() && matches(b, reference, &why)) {
      out.line.verdict = "ref " + r;
      return out;
    }
    out.detail += r + ": " + why + "; ";
  }
  return out;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class BmpSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(BmpSuite, ReadsAsItsGoldenLineSays) {
  const std::string& file = GetParam();
  static const auto references = loadReferences();
  static const auto golden = loadGolden();
  const auto refs = references.count(file) ? references.at(file) : std::vector<std::string>{};
  const Outcome have = run(file, refs);

  const char folder = file[0];
  if (folder == 'g') {
    // The main reference, or for pal8nonsquare (whose main reference is the
    // picture stretched by its aspect ratio, as a viewer shows it) the first
    // one with the pixel grid's size.
    ASSERT_EQ(have.line.verdict.rfind("ref ", 0), 0u) << have.line.verdict << " " << have.detail;
    const std::string matched = have.line.verdict.substr(4);
    EXPECT_TRUE(matched == refs.front() || (refs.size() > 1 && matched == refs[1] && have.detail.find(refs.front() + ": size") == 0))
        << "matched " << matched << " instead of " << refs.front() << ": " << have.detail;
  } else if (folder == 'q') {
    EXPECT_NE(have.line.verdict, "loads") << "loads but matches no reference: " << have.detail;
  }

  if (std::getenv("DESTREAK_UPDATE_GOLDEN") != nullptr) return;  // BmpSuiteTable rewrites it
  ASSERT_TRUE(golden.count(file)) << "no golden line for " << file;
  EXPECT_EQ(have.line.verdict, golden.at(file).verdict) << have.detail;
  EXPECT_EQ(have.line.checksum, golden.at(file).checksum);
}

INSTANTIATE_TEST_SUITE_P(Files, BmpSuite, ::testing::ValuesIn(suiteFiles()), testName);

TEST(BmpSuiteTable, ListsExactlyTheSuitesFiles) {
  if (std::getenv("DESTREAK_UPDATE_GOLDEN") != nullptr) {
    const auto references = loadReferences();
    std::ofstream out(kGolden);
    out << "# One line per BMP suite file: path, FNV-1a checksum of the decoded colour words\n"
           "# (size, then row by row from the top; '-' after an error), verdict. Verdicts:\n"
           "# 'ref NAME' reads pixel-exact against html/NAME; 'error MESSAGE' fails with that\n"
           "# message; 'loads' reads, with no reference it matches. Regenerate with\n"
           "# DESTREAK_UPDATE_GOLDEN=1 bmpsuite_test --gtest_filter=BmpSuiteTable.*\n";
    for (const std::string& file : suiteFiles()) {
      const auto refs = references.count(file) ? references.at(file) : std::vector<std::string>{};
      const Outcome o = run(file, refs);
      out << file << '\t' << o.line.checksum << '\t' << o.line.verdict << '\n';
    }
  }
  std::vector<std::string> listed;
  for (const auto& [file, line] : loadGolden()) listed.push_back(file);
  EXPECT_EQ(listed, suiteFiles());
}

}  // namespace
}  // namespace destreak
