// destreak-cli on FITS files that are not what they first seem: compressed
// files, cut-short extensions, long paths, and a name that may change once
// it has been checked. Nothing is written from a file that is refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"
#include "tests/stars/camera_field.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using testing::runCli;

std::string cardText(const std::string& key, const std::string& value) {
  std::string c = key;
  c.resize(8, ' ');
  std::string v = value;
  v.insert(0, 20 - std::min<std::size_t>(20, v.size()), ' ');
  c += "= " + v;
  c.resize(80, ' ');
  return c;
}

// One HDU: these cards, END, padding, then the big-endian 16-bit data.
std::string hdu(std::vector<std::string> cards, const std::vector<std::int16_t>& data) {
  std::string out;
  for (const std::string& c : cards) out += c;
  out += std::string("END").append(77, ' ');
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  for (const std::int16_t v : data) {
    out += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
    out += static_cast<char>(v & 0xFF);
  }
  out.resize((out.size() + 2879) / 2880 * 2880, '\0');
  return out;
}

// A 64 x 80 grey frame of a cooled camera, stars trailed, as a FITS file
// stores it (BZERO 32768), with an image extension of the same frame when
// asked: the primary picture and its extension as an observatory writes them.
std::string skyFits(bool withExtension) {
  stars::testing::CameraSetup setup;
  setup.widthPx = 64;
  setup.heightPx = 80;
  setup.stars = 6;
  setup.trailPx = 6;
  setup.trailAngleDeg = 30;
  setup.hotPixels = 0;
  stars::testing::DeepRecording recording;
  recording.channels = 1;
  const auto field = stars::testing::makeDeepCameraField(setup, recording);
  std::vector<std::int16_t> data;
  for (const double v : field.values) data.push_back(static_cast<std::int16_t>(std::lround(v) - 32768));
  auto axes = [](std::vector<std::string> c) {
    c.push_back(cardText("BITPIX", "16"));
    c.push_back(cardText("NAXIS", "2"));
    c.push_back(cardText("NAXIS1", "64"));
    c.push_back(cardText("NAXIS2", "80"));
    return c;
  };
  std::vector<std::string> primary = axes({cardText("SIMPLE", "T")});
  if (withExtension) primary.push_back(cardText("EXTEND", "T"));
  primary.push_back(cardText("BZERO", "32768"));
  std::string out = hdu(primary, data);
  if (withExtension) {
    std::vector<std::string> ext = axes({cardText("XTENSION", "'IMAGE   '")});
    ext.push_back(cardText("PCOUNT", "0"));
    ext.push_back(cardText("GCOUNT", "1"));
    out += hdu(ext, data);
  }
  return out;
}

// gzip of `bytes`, then `zeroMiB` MiB of zeros as a second gzip member: a
// small file that inflates to far more than it holds.
std::string gzipped(const std::string& bytes, int level, int zeroMiB = 0) {
  std::string out;
  auto member = [&](auto&& feed) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> buffer(1 << 16);
    auto pump = [&](const void* in, std::size_t size, int flush) {
      z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
      z.avail_in = static_cast<uInt>(size);
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
    };
    feed(pump);
    deflateEnd(&z);
  };
  member([&](auto& pump) { pump(bytes.data(), bytes.size(), Z_FINISH); });
  if (zeroMiB > 0) {
    member([&](auto& pump) {
      const std::vector<char> zeros(1 << 20, 0);
      for (int i = 0; i < zeroMiB; ++i) pump(zeros.data(), zeros.size(), i + 1 == zeroMiB ? Z_FINISH : Z_NO_FLUSH);
    });
  }
  return out;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using CliFitsInput = testing::CliFolderTest;

// CFITSIO would inflate these whole in memory before any size check, and
// the result would carry bytes it never understood: they are refused on
// their first bytes, and nothing is written.
TEST_F(CliFitsInput, CompressedFitsIsRefusedAndNothingWritten) {
  const std::string sky = skyFits(false);
  const std::string bomb = gzipped(sky, 9, 64);
  ASSERT_LT(bomb.size(), 1'000'000u);
  std::string zip = "PK\x03\x04" + sky;
  std::string compress = "\x1f\x9d\x90" + sky;
  struct Case {
    const char* name;
    std::string bytes;
    const char* form;
  };
  for (const Case& c : {Case{"stored.fits", gzipped(sky, 0), "gzip"}, Case{"bomb.fits", bomb, "gzip"},
                        Case{"zip.fits", zip, "zip"}, Case{"z.fits", compress, "compress (.Z)"}}) {
    testing::writeFile(path(c.name), c.bytes);
    const testing::CliResult r = runCli({"2", "4", c.name}, cwd());
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, std::string(c.name) + ": Cannot read " + path(c.name) + ": FITS files with " + c.form +
                         " compression (uncompress the file first) are not supported.\n");
    EXPECT_EQ(names(), (std::vector<std::string>{c.name})) << c.name;
    fs::remove(path(c.name));
  }
}

// The extension is carried over as stored, so it must be whole.
TEST_F(CliFitsInput, AnExtensionCutShortFailsTheFile) {
  const std::string whole = skyFits(true);  // 5 records of primary HDU, 5 of extension
  for (const std::size_t cut : {whole.size() - 2880, whole.size() - 2880 * 3 - 100, std::size_t{5 * 2880 + 40}}) {
    testing::writeFile(path("cut.fits"), whole.substr(0, cut));
    const testing::CliResult r = runCli({"2", "4", "cut.fits"}, cwd());
    EXPECT_EQ(r.exitCode, 1) << cut;
    EXPECT_EQ(r.err, "cut.fits: Cannot read " + path("cut.fits") +
                         ": the FITS file is damaged or cut short (an extension is cut short)\n") << cut;
    EXPECT_EQ(names(), (std::vector<std::string>{"cut.fits"})) << cut;
  }
  testing::writeFile(path("cut.fits"), whole);
  EXPECT_EQ(runCli({"2", "4", "cut.fits"}, cwd()).exitCode, 0);
  EXPECT_EQ(names().size(), 2u);
}

// CFITSIO reads through the descriptor that was checked: a path past its own
// limit of 1,024 characters is read and written, and the name is opened only
// once (a FIFO swapped in after the check could otherwise hang the run).
TEST_F(CliFitsInput, TheFileIsOpenedOnceWhateverItsPathsLength) {
  std::string folder = cwd().toStdString();
  for (int i = 0; i < 6; ++i) folder += "/" + std::string(200, static_cast<char>('a' + i));
  fs::create_directories(folder);
  const std::string source = folder + "/sky.fits";
  ASSERT_GT(source.size(), 1024u);
  const std::string sky = skyFits(true);
  testing::writeFile(source, sky);
  const std::string trace = path("trace");
  const bool traced = ::access("/usr/bin/strace", X_OK) == 0;
  const testing::CliResult r =
      traced ? runCli({"2", "4", source}, cwd(), {}, {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace})
             : runCli({"2", "4", source}, cwd());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(folder)) written.push_back(e.path().filename().string());
  ASSERT_EQ(written.size(), 2u);
  const std::string result = folder + "/" + (written[0] == "sky.fits" ? written[1] : written[0]);
  // The result keeps the extension byte for byte (the primary HDU is 5
  // records in both: one of header, 4 of data).
  EXPECT_EQ(fileText(result).substr(5 * 2880), sky.substr(5 * 2880));
  if (!traced) GTEST_SKIP() << "strace is not installed: the single open is not checked";
  std::size_t opens = 0;
  std::istringstream lines(fileText(trace));
  for (std::string line; std::getline(lines, line);) opens += line.find("sky.fits\"") != std::string::npos;
  EXPECT_EQ(opens, 1u);
}

}  // namespace
}  // namespace destreak
