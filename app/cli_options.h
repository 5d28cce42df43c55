// destreak-cli's command line: a table of options, then the operands.
//
// Options come first; "--" ends them, and so does the first argument that
// is not a listed option, so an X text such as -3 or -0x7 needs no escape.
// Only an argument of the form "--name" that names no option is refused, so
// that a misspelt option is reported instead of being taken for X.
//
// Adding an option: give CliOptions a field and add one row to kOptions in
// cli_options.cpp (name, value placeholder or null for a flag, help line,
// setter). A mode that takes other operands than X Y FILE... (for instance
// one that measures the trail itself) reads `operands` its own way;
// applyOperands() is the Apply mode's reading.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace destreak::cli {

struct CliOptions {
  bool help = false;
  int repeat = 1;
  bool estimate = false;  // measure and print the trail, write nothing
  bool autoStep = false;  // apply the measured step instead of X Y
  bool report = false;    // print the stars' roundness before and after
  std::vector<std::string> operands;  // everything after the options
};

// A command line that cannot be run; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError.
CliOptions parseCommandLine(const std::vector<std::string>& args);

struct ApplyOperands {
  std::string xText, yText;
  std::vector<std::string> files;
};
// X, Y and at least one file; throws UsageError otherwise.
ApplyOperands applyOperands(const CliOptions& options);
// --estimate and --auto: every operand is a file, at least one. Also refuses
// option sets that contradict each other. Throws UsageError.
std::vector<std::string> fileOperands(const CliOptions& options);

std::string usageLine(std::string_view program);
std::string helpText(std::string_view program);

}  // namespace destreak::cli
