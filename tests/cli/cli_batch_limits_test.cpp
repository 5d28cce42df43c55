// destreak-cli's streamed batch against the process's own limits: the
// descriptors a long batch holds while the disk is slow to flush, and the
// address space a large picture is filtered in.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera_field.h"
#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using testing::CliResult;
using testing::ResourceLimit;
using testing::runCli;

// A sky as the camera records it, trailed 9 pixels at 30 degrees; a larger
// frame repeats it in tiles, which costs the same to filter and a fraction
// of the time to make.
testing::Pixels cameraSky(std::int32_t tileWidthPx, std::int32_t tileHeightPx, int stars, int tilesX = 1,
                          int tilesY = 1) {
  stars::testing::CameraSetup setup;
  setup.widthPx = tileWidthPx;
  setup.heightPx = tileHeightPx;
  setup.stars = stars;
  setup.trailPx = 9;
  setup.trailAngleDeg = 30;
  setup.skySlopePerPx = 0.01;
  setup.seed = 21;
  const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
  testing::Pixels p{tileWidthPx * tilesX, tileHeightPx * tilesY, {}};
  p.words.reserve(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.words.push_back(field.picture.pixel(x % tileWidthPx, y % tileHeightPx));
  return p;
}

// A large result's bytes, read in one go.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string said(const CliResult& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err; }

class CliBatchLimits : public testing::CliFolderTest {};

// Each file written waits for its flush to disk before it is put in place.
// With every flush slowed (strace delays each fsync by 5 ms) a batch reads
// far ahead of its commits; it must still hold only a few files' results
// open: under a limit of 32 descriptors, 150 files all succeed, each
// reported in order, with the bytes of an unhurried, unlimited run.
TEST_F(CliBatchLimits, ASlowFlushKeepsTheDescriptorsOfOnlyAFewFiles) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "needs strace to slow fsync";
  const std::vector<std::string> slowFlush = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                              "-e", "inject=fsync:delay_enter=5000"};
  if (runCli({"--version"}, cwd(), {}, slowFlush).exitCode != 0) GTEST_SKIP() << "strace cannot trace here";

  constexpr int kFiles = 150;
  const std::string bytes = testing::bmp24(cameraSky(160, 120, 12));
  fs::create_directory(path("in"));
  std::vector<std::string> args = {"-o", "out", "2", "4"};
  std::string expectedOut;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in/sky" + std::to_string(1000 + i) + ".bmp";
    testing::writeFile(path(name), bytes);
    args.push_back(name);
    expectedOut += path("out/sky" + std::to_string(1000 + i) + "o2_4.bmp") + "\n";
  }

  fs::create_directory(path("out"));
  const CliResult free = runCli({"2", "4", "in/sky1000.bmp"}, cwd());
  ASSERT_EQ(free.exitCode, 0) << free.err;
  const std::string expected = testing::readFile(path("in/sky1000o2_4.bmp"));
  ASSERT_FALSE(expected.empty());

  const CliResult limited = runCli(args, cwd(), {{RLIMIT_NOFILE, 32}}, slowFlush);
  EXPECT_EQ(limited.exitCode, 0) << limited.err;
  EXPECT_EQ(limited.err, "");
  EXPECT_EQ(limited.out, expectedOut);
  int same = 0;
  for (int i = 0; i < kFiles; ++i) {
    same += testing::readFile(path("out/sky" + std::to_string(1000 + i) + "o2_4.bmp")) == expected ? 1 : 0;
  }
  EXPECT_EQ(same, kFiles);
  // Nothing else: no temporary file left beside the results.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), kFiles);
}

// A full-size frame (7000 x 4300, 90 MB) under address-space limits from
// 90 MB, less than the file itself, up to 600 MB. Each limit gives room for
// at least one worker's bands; a worker that cannot have its buffers, or a
// thread that cannot start, only leaves the work to fewer: every limit
// succeeds with the same bytes, rather than failing "Out of memory" where
// more threads started than their buffers had room for.
TEST_F(CliBatchLimits, MoreAddressSpaceNeverFailsWhereLessSucceeded) {
  testing::writeFile(path("frame.bmp"), testing::bmp24(cameraSky(1400, 1075, 150, 5, 4)));
  const std::string result = path("frameo2_4.bmp");

  const CliResult free = runCli({"-q", "2", "4", "frame.bmp"}, cwd());
  ASSERT_EQ(free.exitCode, 0) << free.err;
  const std::string expected = readWhole(result);

  std::ostringstream outcomes;
  bool allSame = true;
  for (const rlim_t limitKb : {90000, 100000, 110000, 120000, 130000, 140000, 160000, 200000, 300000, 600000}) {
    fs::remove(result);
    const CliResult r = runCli({"-q", "2", "4", "frame.bmp"}, cwd(), {{RLIMIT_AS, limitKb * 1024}});
    const bool same = r.exitCode == 0 && readWhole(result) == expected;
    allSame = allSame && same;
    outcomes << limitKb << " KB: " << (same ? "the same result" : said(r)) << "\n";
  }
  EXPECT_TRUE(allSame) << outcomes.str();
}

}  // namespace
}  // namespace destreak
