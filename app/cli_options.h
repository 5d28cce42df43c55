// destreak-cli's command line, read as GNU tools read theirs: a table of
// options, each with a long name and perhaps a one-letter form, taken
// anywhere among the operands ("--name value", "--name=value", "-n value",
// "-nvalue", "-qn value"). "--" ends the options.
//
// An argument that starts with "-" and then a digit or "$" is an operand, so
// that X and Y texts such as -3, -0x7 or -$1F need no escape. Any other
// argument that starts with "-" must name an option: a misspelt option is
// refused instead of being taken for X or for a file.
//
// Adding an option: give CliOptions a field and add one row to the table in
// cli_options.cpp (long name, letter or 0, value placeholder or null for a
// flag, help line, setter). A mode that takes other operands than X Y
// FILE... reads `operands` its own way; applyOperands() is the Apply mode's
// reading.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace destreak::cli {

struct CliOptions {
  bool help = false;
  bool version = false;
  bool quiet = false;     // no progress bar
  int repeat = 1;
  std::string outputDir;  // empty: each result beside its source
  bool estimate = false;  // measure and print the trail, write nothing
  bool autoStep = false;  // apply the measured step instead of X Y
  bool report = false;    // print the stars' roundness before and after
  bool starMask = false;  // write the pass only on the stars
  bool keepFlux = false;  // and give them back their flux (implies starMask)
  bool field = false;     // --estimate: also say whether the trail is uniform, with the field map
  std::string mapOut;     // --estimate: write the field map to this file
  std::string mapFile;    // apply this field map instead of X Y
  double pixelScaleArcsec = 0;  // --pixel-scale: the sky's arcseconds a pixel, over the headers'
  std::vector<std::string> operands;  // in their order, options taken out
};

// A command line that cannot be run; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError.
CliOptions parseCommandLine(const std::vector<std::string>& args);

struct ApplyOperands {
  std::string xText, yText;  // as typed: the result name records them
  std::int32_t x = 0, y = 0;  // the texts converted
  std::vector<std::string> files;
};
// X, Y and at least one file. X and Y must convert, so that a bad text is
// reported once, before any file is read. Throws UsageError otherwise.
ApplyOperands applyOperands(const CliOptions& options);
// --estimate and --auto: every operand is a file, at least one. Also refuses
// option sets that contradict each other. Throws UsageError.
std::vector<std::string> fileOperands(const CliOptions& options);

std::string usageLine(std::string_view program);
std::string helpText(std::string_view program);
// "destreak-cli 0.2": the name and the build's version, as --version prints.
std::string versionLine();

}  // namespace destreak::cli
