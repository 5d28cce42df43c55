// destreak-cli's trail options, through the real binary, on trailed star
// fields made by the test.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "camera_field.h"
#include "synthetic_field.h"
#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

using Result = testing::CliResult;
using testing::runCli;

// Splits at '\n' so that tests can count printed lines. A final newline adds no entry: "a\nb\n"
// gives two strings and "" gives none, while a blank line in the middle stays as an empty string
// and would show up in the size checks.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // With no further newline, end is npos and the count is huge; substr cuts it to what is left,
    // so unterminated last text is still kept.
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// One JSON object per line, nothing else on it; an empty object otherwise.
QJsonObject json(const std::string& line) {
  // The parser takes the whole line as one document, so stray text before or after the object is
  // an error. The checks are EXPECT because a function that returns a value cannot use ASSERT;
  // after a failure the caller goes on with an empty object and its own default values.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  EXPECT_TRUE(doc.isObject()) << line;
  return doc.object();
}

// 256 x 256, round Gaussian stars on a sloping noisy sky, each drawn out by a
// running maximum over the segment (trailX, trailY).
testing::Pixels trailedField(double trailX, double trailY, int stars = 60, std::uint32_t seed = 1) {
  // Tests write the same field under two names and compare the results byte for byte, so equal
  // arguments have to give equal pixels; the fixed default seed serves that. A trail of (0, 0)
  // leaves the stars round.
  stars::testing::FieldSpec spec;
  spec.trailX = trailX;
  spec.trailY = trailY;
  spec.stars = stars;
  spec.seed = seed;
  const stars::testing::MemoryView view = stars::testing::makeField(spec);
  testing::Pixels p{view.widthPx(), view.heightPx(), {}};
  // Pixels go in row by row, so the word for (x, y) stands at y * width + x.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.words.push_back(view.pixel(x, y));
  return p;
}

// 512 x 512, stars as a camera records them: Moffat profiles of FWHM 3
// summed along a drift of lengthPx at angleDeg, shot noise, a gradient.
testing::Pixels cameraField(double lengthPx, double angleDeg) {
  // Only the drift and the seed are set here; the rest of the setup keeps its defaults.
  stars::testing::CameraSetup setup;
  setup.trailPx = lengthPx;
  setup.trailAngleDeg = angleDeg;
  setup.seed = 7;
  const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
  testing::Pixels p{field.picture.widthPx(), field.picture.heightPx(), {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.words.push_back(field.picture.pixel(x, y));
  return p;
}

// Tests run the binary with cwd() as its working folder and short file names, then use path() for
// the absolute names it prints and names() to see what the folder holds.
class CliStarsTest : public testing::CliFolderTest {
 protected:
  void writeField(const std::string& name, const testing::Pixels& p) const {
    testing::writeFile(path(name), testing::bmp24(p));
  }
};

// The step follows the segment's axis (either way round: a trail has no
// sign). These fields trail by a running maximum, whose ends hold each
// star's whole half profile, so the summed-light estimate reads the trail as
// longer than the segment by about the star's width (3 px here).
void expectStepNear(int x, int y, double trueX, double trueY, double longerBy) {
  // c and extent are the longer axis of the step and of the segment. The segment must not be (0,
  // 0), since extent is a divisor on the next line.
  const double c = std::max(std::abs(x), std::abs(y)), extent = std::max(std::fabs(trueX), std::fabs(trueY));
  // For example, a step of (-8, 4) for the segment (6, -3): c is 8, extent 6 and scale 4/3, so the
  // scaled segment is (8, -4). The step is its exact opposite and passes as flipped; its length
  // passes too, as 8 lies between 5 and 6 + 4.
  const double scale = c / extent;  // the step is the segment scaled, within rounding
  const bool same = std::abs(x - scale * trueX) <= 1 && std::abs(y - scale * trueY) <= 1;
  const bool flipped = std::abs(x + scale * trueX) <= 1 && std::abs(y + scale * trueY) <= 1;
  EXPECT_TRUE((same || flipped) && c >= extent - 1 && c <= extent + longerBy)
      << "(" << x << ", " << y << ") for (" << trueX << ", " << trueY << ")";
  // Direction is accepted either way round above, so the sign rule needs its own check: for (6,
  // -3) only the form with negative X and positive Y gets through both.
  EXPECT_GE(y, 0) << "the step is taken with Y >= 0";
}
void expectStepNear(const QJsonObject& o, double trueX, double trueY) {
  // A key that is missing or not a whole number reads as 999, which makes c far longer than extent
  // + 4, so the check fails instead of comparing with 0.
  expectStepNear(o.value("x").toInt(999), o.value("y").toInt(999), trueX, trueY, 4);
}

TEST_F(CliStarsTest, EstimatePrintsOneLinePerFileAndWritesNothing) {
  writeField("down.bmp", trailedField(0, 7));
  writeField("up.bmp", trailedField(6, -3));
  const std::vector<std::string> before = names();

  const Result r = runCli({"--estimate", "down.bmp", "up.bmp"}, cwd());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  const QJsonObject down = json(out[0]), up = json(out[1]);
  EXPECT_EQ(down.value("file").toString().toStdString(), path("down.bmp"));
  EXPECT_EQ(up.value("file").toString().toStdString(), path("up.bmp"));
  expectStepNear(down, 0, 7);
  expectStepNear(up, 6, -3);
  for (const QJsonObject& o : {down, up}) {
    EXPECT_GE(o.value("stars").toInt(), 10);
    EXPECT_GT(o.value("medianElongation").toDouble(), 1.5);
    const double angle = o.value("angleDeg").toDouble(-1);
    EXPECT_TRUE(angle >= 0 && angle < 180) << angle;
    EXPECT_GT(o.value("lengthPx").toDouble(), 4);
    // A trailed star: a line more than a disc.
    EXPECT_GT(o.value("fwhmPx").toDouble(), 1);
    EXPECT_GT(o.value("eccentricity").toDouble(), 0.7);
    EXPECT_NEAR(o.value("roundness").toDouble(), 1 / o.value("medianElongation").toDouble(), 0.1);
  }
  EXPECT_NEAR(down.value("angleDeg").toDouble(), 90, 5);
  EXPECT_EQ(names(), before) << "--estimate writes nothing";
}

// --auto tries the steps near the estimate on the picture's own stars; on a
// running-maximum trail the one that rounds them best is the segment's own.
TEST_F(CliStarsTest, AutoWritesWhatThePlainRunWithTheChosenTextsWrites) {
  // Two copies of one picture, so the automatic and the plain run each start from an unfiltered
  // source and write under different names.
  writeField("a.bmp", trailedField(7, 0));
  writeField("b.bmp", trailedField(7, 0));
  const Result automatic = runCli({"--auto", "a.bmp"}, cwd());
  ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
  const std::string name = fs::path(lines(automatic.out).at(0)).filename().string();  // ao<X>_<Y>.bmp
  ASSERT_TRUE(name.size() > 6 && name.rfind("ao", 0) == 0) << name;
  // Drops "ao" in front and ".bmp" behind, six characters in all: "ao7_0.bmp" has nine, which
  // leaves the three of "7_0". The size check above keeps the subtraction from wrapping round.
  const std::string texts = name.substr(2, name.size() - 6);
  const std::string x = texts.substr(0, texts.find('_')), y = texts.substr(texts.find('_') + 1);
  // The tolerance is tighter than for a bare estimate: the longer axis may be 6 to 8 for this
  // trail of 7, where the estimate alone may reach 11.
  expectStepNear(std::stoi(x), std::stoi(y), 7, 0, 1);
  const std::string result = path(name);
  EXPECT_EQ(automatic.out, result + "\n");
  // X and Y go back in as the texts taken from the name, not as numbers, because the result's name
  // is built from the texts and is looked up below.
  const Result plain = runCli({x, y, "b.bmp"}, cwd());
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(testing::readFile(result), testing::readFile(path("bo" + x + "_" + y + ".bmp")));
  // Equal results would prove little if both runs had only copied the source.
  EXPECT_NE(testing::readFile(result), testing::readFile(path("a.bmp")));
}

TEST_F(CliStarsTest, ReportAfterAutoShowsTheStarsComeOutRound) {
  // Odd extents: one run of the filter removes the whole ridge.
  writeField("vertical.bmp", trailedField(0, 7));
  writeField("diagonal.bmp", trailedField(5, 5));
  writeField("shallow.bmp", trailedField(9, -2));

  const Result r = runCli({"--auto", "--report", "vertical.bmp", "diagonal.bmp", "shallow.bmp"}, cwd());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    // The result path, then its report line naming it.
    const QJsonObject report = json(out[i + 1]);
    EXPECT_EQ(report.value("result").toString().toStdString(), out[i]);
    EXPECT_TRUE(fs::exists(out[i])) << out[i];
    EXPECT_GT(report.value("elongationBefore").toDouble(), 1.5) << out[i + 1];
    EXPECT_LE(report.value("elongationAfter").toDouble(99), 1.25) << out[i + 1];
    EXPECT_GE(report.value("starsBefore").toInt(), 10) << out[i + 1];
    EXPECT_GE(report.value("starsAfter").toInt(), 10) << out[i + 1];
    // The same stars on both sides, each rounder.
    EXPECT_GE(report.value("matched").toInt(), 10) << out[i + 1];
    EXPECT_LT(report.value("medianRatio").toDouble(99), 0.8) << out[i + 1];
    // Their shape told the other ways: less eccentric, rounder, narrower.
    EXPECT_LT(report.value("eccentricityAfter").toDouble(99), report.value("eccentricityBefore").toDouble()) << out[i + 1];
    EXPECT_GT(report.value("roundnessAfter").toDouble(), report.value("roundnessBefore").toDouble(99)) << out[i + 1];
    EXPECT_LT(report.value("fwhmAfterPx").toDouble(99), report.value("fwhmBeforePx").toDouble()) << out[i + 1];
  }
  EXPECT_EQ(json(out[1]).value("file").toString().toStdString(), path("vertical.bmp"));
}

TEST_F(CliStarsTest, RepeatAndReportWorkTheSameWithAutoAndWithXY) {
  writeField("a.bmp", trailedField(4, 8));
  writeField("b.bmp", trailedField(4, 8));

  const Result automatic = runCli({"--auto", "--repeat", "2", "--report", "a.bmp"}, cwd());
  ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
  const std::vector<std::string> autoOut = lines(automatic.out);
  ASSERT_EQ(autoOut.size(), 2u) << automatic.out;
  const std::string name = fs::path(autoOut[0]).filename().string();  // ao<X>_<Y>.bmp
  ASSERT_TRUE(name.size() > 6 && name.rfind("ao", 0) == 0) << name;
  const std::string texts = name.substr(2, name.size() - 6);
  const std::string x = texts.substr(0, texts.find('_')), y = texts.substr(texts.find('_') + 1);

  // Here the count is written as --repeat=2 and above as two arguments, so both spellings have to
  // mean the same for the files to match.
  const Result plain = runCli({"--repeat=2", "--report", x, y, "b.bmp"}, cwd());
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::vector<std::string> plainOut = lines(plain.out);
  ASSERT_EQ(plainOut.size(), 2u) << plain.out;
  EXPECT_EQ(testing::readFile(autoOut[0]), testing::readFile(plainOut[0]));
  const QJsonObject a = json(autoOut[1]), p = json(plainOut[1]);
  // Only measurements are compared; "file" and "result" name different pictures in the two
  // reports.
  for (const char* key : {"elongationBefore", "elongationAfter", "starsBefore", "starsAfter", "matched", "medianRatio"})
    EXPECT_EQ(a.value(key), p.value(key)) << key;

  // Twice the filter is not once.
  writeField("c.bmp", trailedField(4, 8));
  const Result once = runCli({x, y, "c.bmp"}, cwd());
  ASSERT_EQ(once.exitCode, 0) << once.err;
  EXPECT_NE(testing::readFile(path("co" + x + "_" + y + ".bmp")), testing::readFile(autoOut[0]));
}

TEST_F(CliStarsTest, TooFewStarsFailsThatFileOnlyAndWritesNothingForIt) {
  // Six stars, below the ten that a measurement needs. The bad file stands first, so the good one
  // is reached only if the run goes on after a failure.
  writeField("sparse.bmp", trailedField(0, 7, 6));
  writeField("good.bmp", trailedField(0, 7));
  // The message uses the file's name as typed, not its absolute path. It is compared whole, so
  // good.bmp may add nothing to standard error.
  const std::string message = "sparse.bmp: Found 6 usable stars; at least 10 are needed to measure the trail.\n";

  const Result estimate = runCli({"--estimate", "sparse.bmp", "good.bmp"}, cwd());
  EXPECT_EQ(estimate.exitCode, 1);
  EXPECT_EQ(estimate.err, message);
  ASSERT_EQ(lines(estimate.out).size(), 1u) << estimate.out;
  EXPECT_EQ(json(lines(estimate.out)[0]).value("file").toString().toStdString(), path("good.bmp"));

  const Result automatic = runCli({"--auto", "--report", "sparse.bmp", "good.bmp"}, cwd());
  EXPECT_EQ(automatic.exitCode, 1);
  EXPECT_EQ(automatic.err, message);
  const std::vector<std::string> out = lines(automatic.out);
  ASSERT_EQ(out.size(), 2u) << automatic.out;  // good.bmp's result and report
  // rfind with position 0 tests for a prefix. The step in the name is left open, as its value is
  // not what this test is about.
  EXPECT_EQ(out[0].rfind(path("goodo"), 0), 0u) << out[0];
  std::vector<std::string> written = names();
  // With the one expected result taken out, just the two sources may remain; a result for
  // sparse.bmp would stay in the list and fail the comparison.
  written.erase(std::remove(written.begin(), written.end(), fs::path(out[0]).filename().string()), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"good.bmp", "sparse.bmp"}));
}

TEST_F(CliStarsTest, RoundStarsGiveNoStepToApply) {
  writeField("round.bmp", trailedField(0, 0));
  const Result r = runCli({"--auto", "round.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The measured numbers are left out of the comparison, so only the start and the end of the
  // message are fixed.
  EXPECT_EQ(r.err.rfind("round.bmp: The measured step is (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("so nothing was written.\n"), std::string::npos) << r.err;
  EXPECT_EQ(names(), std::vector<std::string>{"round.bmp"});
}

// --star-mask writes the pass on the stars only: most of the picture stays
// exactly as it was, where the plain run changes most of it; --keep-flux
// is --star-mask with the stars' light put back, so it leaves the same
// pixels untouched (but the few its round profiles reach) and brightens the
// stars, and its report says how many stars had their light scaled to fit.
TEST_F(CliStarsTest, StarMaskLeavesTheSkyAndKeepFluxTheLight) {
  const testing::Pixels source = cameraField(9, 30);
  for (const char* name : {"plain.bmp", "mask.bmp", "flux.bmp"}) writeField(name, source);
  ASSERT_EQ(runCli({"8", "5", "plain.bmp"}, cwd()).exitCode, 0);
  const Result masked = runCli({"--star-mask", "--report", "8", "5", "mask.bmp"}, cwd());
  ASSERT_EQ(masked.exitCode, 0) << masked.err;
  ASSERT_EQ(lines(masked.out).size(), 2u) << masked.out;
  EXPECT_EQ(lines(masked.out)[0], path("masko8_5.bmp"));
  EXPECT_FALSE(json(lines(masked.out)[1]).contains("starsFitted")) << "only --keep-flux fits stars";
  const Result kept = runCli({"8", "5", "flux.bmp", "--keep-flux", "--report"}, cwd());
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  ASSERT_EQ(lines(kept.out).size(), 2u) << kept.out;
  // The field's brightest stars, gathered round, pass 8 bits.
  const QJsonObject keptReport = json(lines(kept.out)[1]);
  EXPECT_GT(keptReport.value("starsFitted").toInt(-1), 0) << lines(kept.out)[1];
  EXPECT_LT(keptReport.value("starsFitted").toInt(), keptReport.value("starsBefore").toInt());

  const testing::Pixels plain = testing::readBmp24(testing::readFile(path("plaino8_5.bmp")));
  const testing::Pixels mask = testing::readBmp24(testing::readFile(path("masko8_5.bmp")));
  const testing::Pixels flux = testing::readBmp24(testing::readFile(path("fluxo8_5.bmp")));
  std::size_t plainSame = 0, maskSame = 0, bothSame = 0, fluxBrighter = 0;
  for (std::size_t i = 0; i < source.words.size(); ++i) {
    plainSame += plain.words[i] == source.words[i];
    const bool same = mask.words[i] == source.words[i];
    maskSame += same;
    bothSame += same && flux.words[i] == source.words[i];
    const auto level = [](std::int32_t w) { return (w & 0xFF) + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF); };
    fluxBrighter += level(flux.words[i]) > level(mask.words[i]);
  }
  const double n = static_cast<double>(source.words.size());
  EXPECT_LT(plainSame / n, 0.3);
  EXPECT_GT(maskSame / n, 0.7);
  EXPECT_LT(maskSame / n, 0.999) << "the stars are filtered";
  EXPECT_GE(static_cast<double>(bothSame), 0.999 * static_cast<double>(maskSame))
      << "--keep-flux touches hardly a pixel that --star-mask leaves";
  EXPECT_GT(fluxBrighter, 100u);
}

// --auto with the mask measures on the same stars the mask is made of and
// writes under the step it chose.
TEST_F(CliStarsTest, AutoWithStarMaskWritesTheChosenStep) {
  writeField("field.bmp", cameraField(9, 90));
  const Result r = runCli({"--auto", "--star-mask", "--report", "field.bmp"}, cwd());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  const std::string name = fs::path(out[0]).filename().string();
  // The first 'o' must be the one that ends the source's name, which holds because "field" has
  // none. For "fieldo0_8.bmp" it is at 5, so the text starts at 6 and has 13 - 5 - 5 = 3
  // characters, "0_8".
  const std::string texts = name.substr(name.find('o') + 1, name.size() - name.find('o') - 5);
  const int x = std::stoi(texts.substr(0, texts.find('_'))), y = std::stoi(texts.substr(texts.find('_') + 1));
  // The drift is 9 px straight down, so X may be off by one and Y may lie from 6 to 10.
  EXPECT_LE(std::abs(x), 1);
  EXPECT_GE(y, 6);
  EXPECT_LE(y, 10);
  EXPECT_LT(json(out[1]).value("medianRatio").toDouble(99), 0.8) << out[1];
}

// One refused command line. The name becomes part of the test's name, so it must be unique in the
// table and made of letters and digits; errorPart need only occur somewhere in standard error.
struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  const char* errorPart;
};
// googletest finds this by the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }

class CliStarsUsageTest : public CliStarsTest, public ::testing::WithParamInterface<UsageRow> {};

TEST_P(CliStarsUsageTest, ExitsWithStatus2AndWritesNothing) {
  // The picture exists and is usable, so rows that name it are refused for their options and not
  // for a missing file.
  writeField("a.bmp", trailedField(0, 7));
  const Result r = runCli(GetParam().args, cwd());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().errorPart), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("destreak-cli --auto [OPTION]... [--] FILE..."), std::string::npos) << r.err;
  EXPECT_EQ(names(), std::vector<std::string>{"a.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliStarsUsageTest,
    ::testing::Values(UsageRow{"AutoWithoutFile", {"--auto"}, "missing FILE"},
                      UsageRow{"EstimateWithoutFile", {"--estimate", "--"}, "missing FILE"},
                      UsageRow{"EstimateAndAuto", {"--estimate", "--auto", "a.bmp"}, "cannot be combined"},
                      UsageRow{"EstimateAndReport", {"--report", "--estimate", "a.bmp"}, "--report needs a run that writes"},
                      UsageRow{"EstimateAndRepeat", {"--estimate", "--repeat", "2", "a.bmp"}, "--repeat needs a run that writes"},
                      UsageRow{"AutoTakesNoFlagValue", {"--auto=1", "a.bmp"}, "--auto takes no value"},
                      UsageRow{"EstimateAndStarMask", {"--estimate", "--star-mask", "a.bmp"}, "--star-mask needs a run that writes"},
                      UsageRow{"EstimateAndKeepFlux", {"--keep-flux", "--estimate", "a.bmp"}, "--keep-flux needs a run that writes"},
                      UsageRow{"MapAndAuto", {"--auto", "--map", "m.json", "a.bmp"}, "--map cannot be combined"},
                      UsageRow{"FieldWithoutEstimate", {"--field", "--auto", "a.bmp"}, "--field needs --estimate"},
                      UsageRow{"MapOutOfTwoFiles", {"--estimate", "--map-out", "m.json", "a.bmp", "b.bmp"}, "--map-out takes one FILE"}),
    [](const auto& info) { return std::string(info.param.name); });

// --estimate --map-out writes a map that --map applies; a map that is not
// one of the picture fails the file with what is wrong, and nothing else.
TEST_F(CliStarsTest, MapFileRoundTripAndRefusal) {
  writeField("a.bmp", trailedField(7, 0));
  const Result estimate = runCli({"--estimate", "--field", "--map-out", "a.json", "a.bmp"}, cwd());
  ASSERT_EQ(estimate.exitCode, 0) << estimate.err;
  const QJsonObject line = json(lines(estimate.out).at(0));
  EXPECT_EQ(line.value("field").toString(), "uniform");
  EXPECT_TRUE(line.value("map").isObject());
  const Result applied = runCli({"--map", "a.json", "a.bmp"}, cwd());
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_NE(applied.out.find("omap_"), std::string::npos) << applied.out;
  {
    std::ofstream bad(path("bad.json"));
    bad << R"({"widthPx":3,"heightPx":3,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5,"stepY":2}]})";
  }
  const Result refused = runCli({"--map", "bad.json", "a.bmp"}, cwd());
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Cannot use the field map"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("a 3 x 3 picture"), std::string::npos) << refused.err;
}

TEST_F(CliStarsTest, HelpNamesTheTrailOptions) {
  const Result r = runCli({"--help"}, cwd());
  EXPECT_EQ(r.exitCode, 0);
  // Only fragments are looked for, so the help text can be reworded around them.
  for (const char* part : {"--estimate", "--auto", "--report", "--star-mask", "--keep-flux", "one JSON line", "Y >= 0"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace destreak
