// Drives the real destreak-cli binary.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QProcess>

#include "tests/cli/bmp_bytes.h"
#include "tests/cli/run_cli.h"

namespace destreak {
namespace {

using testing::Pixels;
namespace fs = std::filesystem;

using Result = testing::CliResult;
using testing::runCli;

// A 5 x 3 picture whose middle row holds A..E with levels 10, 200, 200, 200, 10.
constexpr std::int32_t kA = 0x000A00, kB = 0x0000C8, kC = 0x00C800, kD = 0xC80000, kE = 0x050005;
Pixels rowPicture() {
  Pixels p{5, 3, {}};
  p.words = {0x101010, 0x202020, 0x303030, 0x404040, 0x505050,  //
             kA,       kB,       kC,       kD,       kE,        //
             0x606060, 0x707070, 0x808080, 0x909090, 0xA0A0A0};
  return p;
}

// A small picture with some structure in every direction.
Pixels starField(int width, int height) {
  Pixels p{width, height, {}};
  std::uint32_t seed = 12345;
  for (int i = 0; i < width * height; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t v = (seed >> 16) & 0xFF;
    p.words.push_back(static_cast<std::int32_t>(v < 200 ? v / 8 * 0x010101 : v * 0x010101));
  }
  return p;
}

using CliTest = testing::CliFolderTest;

struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  const char* errorPart;
};

void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageRow> {};

// Every command line that cannot be run is refused before any file is read:
// one message, the usage lines, nothing written and no file named on
// standard error (missing.bmp would be, had it been opened).
TEST_P(CliUsageTest, ExitsWithStatus2AndTheUsageLine) {
  testing::writeFile(path("a.bmp"), testing::bmp24(rowPicture()));
  const Result r = runCli(GetParam().args, cwd());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string("destreak-cli: ") + GetParam().errorPart), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: destreak-cli [OPTION]... [--] X Y FILE..."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".bmp:"), std::string::npos) << r.err;
  // Nothing was written beside the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(cwd().toStdString()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageTest,
    ::testing::Values(
        UsageRow{"NoArguments", {}, "missing X, Y and FILE"},
        UsageRow{"NoY", {"2"}, "missing Y and FILE"},
        UsageRow{"NoFile", {"2", "4"}, "missing FILE"},
        UsageRow{"OnlyOptions", {"--repeat", "2", "--"}, "missing X, Y and FILE"},
        UsageRow{"RepeatWithoutValue", {"--repeat"}, "--repeat needs a value"},
        UsageRow{"RepeatZero", {"--repeat", "0", "2", "4", "a.bmp"}, "--repeat needs a whole number"},
        UsageRow{"RepeatNotANumber", {"--repeat=2x", "2", "4", "a.bmp"},
                 "--repeat needs a whole number of at least 1, not '2x'"},
        UsageRow{"UnknownOption", {"--repaet", "2", "2", "4", "a.bmp"}, "unknown option --repaet"},
        UsageRow{"UnknownOptionAfterTheFiles", {"2", "4", "a.bmp", "--repaet", "2"}, "unknown option --repaet"},
        UsageRow{"UnknownLetter", {"-x1f", "4", "a.bmp"}, "unknown option -x"},
        UsageRow{"UnknownLetterInACluster", {"-qz", "2", "4", "a.bmp"}, "unknown option -z"},
        UsageRow{"HelpWithValue", {"--help=1", "2", "4", "a.bmp"}, "--help takes no value"},
        UsageRow{"OutputDirWithoutValue", {"2", "4", "a.bmp", "-o"}, "-o needs a value"},
        UsageRow{"OutputDirMissing", {"-o", "out", "2", "4", "a.bmp"},
                 "--output-dir needs an existing folder, not 'out'"},
        UsageRow{"OutputDirIsAFile", {"--output-dir=a.bmp", "2", "4", "a.bmp"},
                 "--output-dir needs an existing folder, not 'a.bmp'"},
        UsageRow{"OutputDirWithEstimate", {"--estimate", "-o", ".", "a.bmp"}, "--output-dir needs a run that writes"},
        // X and Y as the window converts them, checked once for the whole run;
        // X first, so a bad Y is not reported when X is bad too.
        UsageRow{"XWithATrailingSpace", {"7 ", "4", "missing.bmp", "a.bmp"},
                 "'7 ' is not a valid integer.\n"},
        UsageRow{"XReportedBeforeY", {"7.0", "y", "missing.bmp"}, "'7.0' is not a valid integer.\n"},
        UsageRow{"SignedHexY", {"2", "-0x7", "missing.bmp"}, "'-0x7' is not a valid integer.\n"},
        // "-$" is an operand, not an option; the syntax refuses a sign before "$".
        UsageRow{"SignedDollarX", {"-$1F", "2", "a.bmp"}, "'-$1F' is not a valid integer.\n"},
        UsageRow{"OptionNameAfterTheEndMarker", {"--", "--repeat", "2", "a.bmp"},
                 "'--repeat' is not a valid integer.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Options stand anywhere and have short forms: each command line does
// exactly what its plain form (options first, long names) does.
struct SameAsRow {
  const char* name;
  std::vector<std::string> args, plain;
};

void PrintTo(const SameAsRow& row, std::ostream* os) { *os << row.name; }

class CliSameAsTest : public CliTest, public ::testing::WithParamInterface<SameAsRow> {
 protected:
  // Every file under the folder with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(cwd().toStdString())) {
      if (entry.is_regular_file()) all[entry.path().string()] = testing::readFile(entry.path());
    }
    return all;
  }
};

TEST_P(CliSameAsTest, WritesWhatThePlainFormWrites) {
  const std::string source = testing::bmp24(starField(41, 27));
  testing::writeFile(path("a.bmp"), source);
  testing::writeFile(path("b.bmp"), source);
  testing::writeFile(path("-c.bmp"), source);
  fs::create_directory(path("out"));
  const auto sources = files();

  const Result plain = runCli(GetParam().plain, cwd());
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const auto plainFiles = files();
  ASSERT_GT(plainFiles.size(), sources.size());
  for (const auto& [file, bytes] : plainFiles) {
    if (!sources.contains(file)) fs::remove(file);
  }

  const Result r = runCli(GetParam().args, cwd());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files(), plainFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliSameAsTest,
    ::testing::Values(
        SameAsRow{"RepeatAfterTheFiles", {"2", "4", "a.bmp", "--repeat", "2"}, {"--repeat", "2", "2", "4", "a.bmp"}},
        SameAsRow{"OptionsBetweenOperands", {"2", "--repeat=3", "4", "a.bmp", "-q", "b.bmp"},
                  {"--repeat", "3", "--quiet", "2", "4", "a.bmp", "b.bmp"}},
        SameAsRow{"NegativeTextsNeedNoEscape", {"-3", "-07", "a.bmp"}, {"--", "-3", "-07", "a.bmp"}},
        SameAsRow{"DashNameAfterTheEndMarkerIsAFile", {"2", "4", "--", "-c.bmp"}, {"2", "4", "./-c.bmp"}},
        SameAsRow{"ShortOutputDir", {"-qoout", "2", "4", "a.bmp"}, {"--quiet", "--output-dir", "out", "2", "4", "a.bmp"}},
        SameAsRow{"OutputDirAfterTheFiles", {"2", "4", "a.bmp", "-o", "out"}, {"--output-dir=out", "2", "4", "a.bmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Help and version end the run at once, wherever they stand; nothing is read.
TEST_F(CliTest, HelpAndVersionPrintAndExitWithoutReadingAnyFile) {
  struct Row { std::vector<std::string> args; const char* outPart; };
  const Row rows[] = {
      {{"-h"}, "usage: destreak-cli [OPTION]... [--] X Y FILE..."},
      {{"2", "4", "missing.bmp", "--help"}, "-o, --output-dir DIR"},
      {{"2", "4", "missing.bmp", "--version"}, "destreak-cli 0.2\n"},
  };
  for (const Row& row : rows) {
    const Result r = runCli(row.args, cwd());
    EXPECT_EQ(r.exitCode, 0) << row.args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(row.outPart), std::string::npos) << r.out;
  }
  EXPECT_EQ(runCli({"--version"}, cwd()).out, "destreak-cli 0.2\n");
}

TEST_F(CliTest, HelpExplainsTheOptionsAndTheDirection) {
  const Result r = runCli({"--help"}, cwd());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  for (const char* part : {"--repeat N", "-h, --help", "-q, --quiet", "--version", "x to the right, y down",
                           "max(|X|, |Y|) = trail length minus trail width"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

// --output-dir: the result of each file goes into the folder under its usual
// name, the source folder stays as it was, and the printed path is absolute.
TEST_F(CliTest, OutputDirWritesEachResultIntoTheFolder) {
  fs::create_directories(path("src"));
  fs::create_directories(path("out"));
  const std::string one = testing::bmp24(starField(40, 30)), two = testing::bmp24(starField(31, 17));
  testing::writeFile(path("src/one.bmp"), one);
  testing::writeFile(path("src/two.bmp"), two);

  const Result r = runCli({"-o", "./out/", "5", "3", "src/one.bmp", path("src/two.bmp")}, cwd());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, path("out/oneo5_3.bmp") + "\n" + path("out/twoo5_3.bmp") + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(path("src")), fs::directory_iterator()), 2);

  // The same pixels as a result written beside the source.
  ASSERT_EQ(runCli({"5", "3", "src/one.bmp"}, cwd()).exitCode, 0);
  EXPECT_EQ(testing::readFile(path("out/oneo5_3.bmp")), testing::readFile(path("src/oneo5_3.bmp")));
  EXPECT_EQ(testing::readFile(path("src/one.bmp")), one);
}

TEST_F(CliTest, FiltersTheFileAndWritesItBesideItUnderTheAbsoluteName) {
  fs::create_directory(path("sub"));
  const std::string source = testing::bmp24(rowPicture());
  testing::writeFile(path("sub/m5x3.bmp"), source);

  const Result r = runCli({"2", "0", "./sub/./m5x3.bmp"}, cwd());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, path("sub/m5x3o2_0.bmp") + "\n");
  EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal

  Pixels want = rowPicture();
  // Row 1 becomes A, A, B, C, E: each inner pixel takes the darker of its left
  // neighbour and itself, the left one on a tie.
  want.words[6] = kA;
  want.words[7] = kB;
  want.words[8] = kC;
  EXPECT_EQ(testing::readBmp24(testing::readFile(path("sub/m5x3o2_0.bmp"))), want);
  EXPECT_EQ(testing::readFile(path("sub/m5x3.bmp")), source) << "the loaded file is never written";
}

TEST_F(CliTest, GoesOnAfterAFailedFileAndReportsEachFailure) {
  testing::writeFile(path("one.bmp"), testing::bmp24(starField(40, 30)));
  testing::writeFile(path("garbage.bmp"), "not a picture at all");
  testing::writeFile(path("two.bmp"), testing::bmp24(starField(31, 17)));

  const Result r = runCli({"5", "3", "one.bmp", "missing.bmp", "garbage.bmp", "two.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, path("oneo5_3.bmp") + "\n" + path("twoo5_3.bmp") + "\n");
  const std::string missingLine = "missing.bmp: ";
  const std::string garbageLine = "garbage.bmp: ";
  ASSERT_NE(r.err.find(missingLine), std::string::npos) << r.err;
  ASSERT_NE(r.err.find(garbageLine), std::string::npos) << r.err;
  EXPECT_LT(r.err.find(missingLine), r.err.find(garbageLine));
  // Two lines, each an error box text ending in its full stop.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find(".\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(path("oneo5_3.bmp")));
  EXPECT_TRUE(fs::exists(path("twoo5_3.bmp")));
  EXPECT_FALSE(fs::exists(path("garbageo5_3.bmp")));
}

TEST_F(CliTest, TextsAfterTheOptionsAreTakenAsTypedWithOrWithoutTheEndMarker) {
  const Pixels picture = starField(23, 19);
  testing::writeFile(path("a.bmp"), testing::bmp24(picture));
  testing::writeFile(path("b.bmp"), testing::bmp24(picture));

  const Result plain = runCli({"-3", "+2", "a.bmp"}, cwd());
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, path("ao-3_+2.bmp") + "\n");
  const Result marked = runCli({"--", "-3", "+2", "b.bmp"}, cwd());
  ASSERT_EQ(marked.exitCode, 0) << marked.err;
  EXPECT_EQ(marked.out, path("bo-3_+2.bmp") + "\n");
  EXPECT_EQ(testing::readFile(path("ao-3_+2.bmp")), testing::readFile(path("bo-3_+2.bmp")));
  EXPECT_NE(testing::readBmp24(testing::readFile(path("ao-3_+2.bmp"))), picture);

  // After "--" even an option's name is an X text.
  const Result literal = runCli({"--", "--repeat", "2", "a.bmp"}, cwd());
  EXPECT_EQ(literal.exitCode, 2);
  EXPECT_NE(literal.err.find("'--repeat' is not a valid integer"), std::string::npos) << literal.err;
}

TEST_F(CliTest, RepeatAppliesSeveralTimesBeforeWriting) {
  testing::writeFile(path("a.bmp"), testing::bmp24(starField(37, 29)));
  testing::writeFile(path("r.bmp"), testing::bmp24(starField(37, 29)));

  ASSERT_EQ(runCli({"2", "4", "a.bmp"}, cwd()).exitCode, 0);
  ASSERT_EQ(runCli({"2", "4", "ao2_4.bmp"}, cwd()).exitCode, 0);
  ASSERT_EQ(runCli({"2", "4", "ao2_4o2_4.bmp"}, cwd()).exitCode, 0);
  const std::string thrice = testing::readFile(path("ao2_4o2_4o2_4.bmp"));

  for (const auto& form : {std::vector<std::string>{"--repeat", "3"}, {"--repeat=3"}}) {
    std::vector<std::string> args = form;
    args.insert(args.end(), {"2", "4", "r.bmp"});
    const Result r = runCli(args, cwd());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, path("ro2_4.bmp") + "\n");
    EXPECT_EQ(testing::readFile(path("ro2_4.bmp")), thrice);
  }
}

TEST_F(CliTest, ZeroDirectionFailsAndWritesNothing) {
  testing::writeFile(path("a.bmp"), testing::bmp24(rowPicture()));
  const Result r = runCli({"0", "0", "a.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "a.bmp: Invalid floating-point operation: X and Y are both 0, which gives no direction.\n");
  EXPECT_FALSE(fs::exists(path("ao0_0.bmp")));
}

TEST_F(CliTest, AFailedWriteLeavesTheEarlierResultAsItWas) {
  testing::writeFile(path("a.bmp"), testing::bmp24(starField(60, 40)));
  ASSERT_EQ(runCli({"2", "4", "a.bmp"}, cwd()).exitCode, 0);
  const std::string earlier = testing::readFile(path("ao2_4.bmp"));
  ASSERT_FALSE(earlier.empty());

  // Read-only result: refused at creation, naming the result file.
  chmod(path("ao2_4.bmp").c_str(), 0444);
  Result r = runCli({"2", "4", "a.bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "a.bmp: Cannot create the file " + path("ao2_4.bmp") + ".\n");
  EXPECT_EQ(testing::readFile(path("ao2_4.bmp")), earlier);
  chmod(path("ao2_4.bmp").c_str(), 0644);

  // The disk fills up part-way (a file-size limit below the picture's size).
  r = runCli({"2", "4", "a.bmp"}, cwd(), 1000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "a.bmp: Write error: the disk is full or the file too large.\n");
  EXPECT_EQ(testing::readFile(path("ao2_4.bmp")), earlier);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bmp", "ao2_4.bmp"})) << "no temporary file left";

  // A result name longer than the folder allows.
  const std::string longName(251, 'n');
  testing::writeFile(path(longName + ".bmp"), testing::bmp24(rowPicture()));
  r = runCli({"2", "4", longName + ".bmp"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, longName + ".bmp: Cannot create the file " + path(longName + "o2_4.bmp") + ".\n");
}

// A file name is bytes: --report's JSON line stays valid UTF-8 (each byte
// that is not UTF-8 becomes U+FFFD, a good sequence stays as it is), and both
// paths are absolute even when the file was named relative to the folder.
// Icons and metafiles are known by their headers and refused with the
// window's words, without decoding them; other extensions by name, before
// the file is opened.
TEST_F(CliTest, IconsMetafilesAndOtherNamesAreRefusedWithTheWindowsWords) {
  // A 16 x 32 icon whose one image is a 40-byte header and its pixels.
  std::string dib(40 + 16 * 16 * 4 + 16 * 4, '\0');
  dib[0] = 40;
  std::string icon = std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\0\0\1\0\x20\0", 8);
  for (std::size_t i = 0, n = dib.size(); i < 4; ++i, n >>= 8) icon += static_cast<char>(n & 0xFF);
  icon += std::string("\x16\0\0\0", 4) + dib;
  // A standard metafile header: type 1, 9 words, version 0x300.
  const std::string metafile("\1\0\x09\0\0\3\x0c\0\0\0\0\0\3\0\0\0\0\0\3\0\0\0\0\0", 24);
  testing::writeFile(path("good.ico"), icon);
  testing::writeFile(path("bad.ico"), "not an icon at all");
  testing::writeFile(path("good.wmf"), metafile);
  testing::writeFile(path("bad.wmf"), "not a metafile");
  testing::writeFile(path("a.txt"), "x");

  const Result r = runCli({"5", "3", "good.ico", "bad.ico", "good.wmf", "bad.wmf", "a.txt", "missing.ico"}, cwd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "good.ico: Only a bitmap picture can be filtered (this is an icon or a metafile)\n"
            "bad.ico: Not a valid icon.\n"
            // Its result name is the icon's, taken before the icon failed.
            "good.wmf: The result " + path("goodo5_3.bmp") + " is also the result of good.ico in this run, so nothing was written.\n"
            "bad.wmf: Not a valid metafile.\n"
            "a.txt: Unknown picture file extension (.txt)\n"
            "missing.ico: Cannot open the file " + path("missing.ico") + ".\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "bad.ico", "bad.wmf", "good.ico", "good.wmf"}));
}

TEST_F(CliTest, ReportLinesAreValidUtf8WithAbsolutePaths) {
  // A stray byte, a good "é", an encoded surrogate (not UTF-8), a cut sequence.
  const std::string name = "\xff-\xc3\xa9-\xed\xa0\x80-\xe2\x82.bmp";
  const std::string shown = "\xef\xbf\xbd-\xc3\xa9-\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd-\xef\xbf\xbd\xef\xbf\xbd";
  testing::writeFile(path(name), testing::bmp24(starField(40, 30)));

  // Through the shell's glob, since QProcess arguments are text, not bytes.
  QProcess shell;
  shell.setWorkingDirectory(cwd());
  shell.start("/bin/sh", {"-c", "exec \"$0\" --report 2 4 ./*.bmp", testing::kCliPath});
  ASSERT_TRUE(shell.waitForFinished(120000));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  const QByteArray out = shell.readAllStandardOutput();
  const QList<QByteArray> lines = out.split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0].toStdString(), path(name.substr(0, name.size() - 4) + "o2_4.bmp")) << "printed as the bytes it is";

  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(lines[1]);
  ASSERT_FALSE(utf8.hasError()) << lines[1].toStdString();
  QJsonParseError parseError;
  const QJsonObject report = QJsonDocument::fromJson(lines[1], &parseError).object();
  ASSERT_EQ(parseError.error, QJsonParseError::NoError) << text.toStdString();
  EXPECT_EQ(report.value("file").toString().toStdString(), path(shown + ".bmp"));
  EXPECT_EQ(report.value("result").toString().toStdString(), path(shown + "o2_4.bmp"));
}

}  // namespace
}  // namespace destreak
