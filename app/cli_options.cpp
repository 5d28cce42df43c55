#include "app/cli_options.h"

#include <charconv>
#include <functional>
#include <limits>

namespace destreak::cli {
namespace {

struct OptionSpec {
  const char* name;       // with its leading "--"
  const char* valueName;  // null for a flag
  const char* help;
  std::function<void(CliOptions&, std::string_view value)> set;
};

int parseCount(std::string_view option, std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
    throw UsageError(std::string(option) + " needs a whole number of at least 1, not '" +
                     std::string(text) + "'");
  }
  return value;
}

const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> kOptions = {
      {"--help", nullptr, "show this help and exit",
       [](CliOptions& o, std::string_view) { o.help = true; }},
      {"--repeat", "N", "apply N times to each picture before writing it (default 1)",
       [](CliOptions& o, std::string_view v) { o.repeat = parseCount("--repeat", v); }},
      {"--estimate", nullptr, "measure each FILE's star trail and print it; writes nothing",
       [](CliOptions& o, std::string_view) { o.estimate = true; }},
      {"--auto", nullptr, "measure each FILE's trail and apply that step (no X Y)",
       [](CliOptions& o, std::string_view) { o.autoStep = true; }},
      {"--report", nullptr, "after each result, print how round the stars were before and after",
       [](CliOptions& o, std::string_view) { o.report = true; }},
  };
  return kOptions;
}

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& spec : optionTable()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

bool looksLikeOptionName(std::string_view arg) {
  return arg.size() > 2 && arg.substr(0, 2) == "--" &&
         ((arg[2] >= 'a' && arg[2] <= 'z') || (arg[2] >= 'A' && arg[2] <= 'Z'));
}

}  // namespace

CliOptions parseCommandLine(const std::vector<std::string>& args) {
  CliOptions options;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // "--name=value" or "--name value"
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) {
      if (looksLikeOptionName(arg)) throw UsageError("unknown option " + std::string(name));
      break;  // the first operand
    }
    ++i;
    if (spec->valueName == nullptr) {
      if (equals != std::string_view::npos) {
        throw UsageError(std::string(name) + " takes no value");
      }
      spec->set(options, {});
    } else if (equals != std::string_view::npos) {
      spec->set(options, arg.substr(equals + 1));
    } else {
      if (i == args.size()) throw UsageError(std::string(name) + " needs a value");
      spec->set(options, args[i++]);
    }
  }
  options.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return options;
}

ApplyOperands applyOperands(const CliOptions& options) {
  const auto& ops = options.operands;
  if (ops.size() < 3) {
    throw UsageError(ops.empty() ? "missing X, Y and FILE"
                     : ops.size() == 1 ? "missing Y and FILE"
                                       : "missing FILE");
  }
  return {ops[0], ops[1], {ops.begin() + 2, ops.end()}};
}

std::vector<std::string> fileOperands(const CliOptions& options) {
  if (options.estimate && options.autoStep) throw UsageError("--estimate and --auto cannot be combined");
  // --estimate writes nothing, so there is no after to report or repeat.
  if (options.estimate && options.report) throw UsageError("--report needs a run that writes (X Y or --auto)");
  if (options.estimate && options.repeat != 1) throw UsageError("--repeat needs a run that writes (X Y or --auto)");
  if (options.operands.empty()) throw UsageError("missing FILE");
  return options.operands;
}

std::string usageLine(std::string_view program) {
  const std::string p(program);
  return "usage: " + p + " [--repeat N] [--help] [--] X Y FILE...\n" +
         "       " + p + " --report [--repeat N] [--] X Y FILE...\n" +
         "       " + p + " --auto [--report] [--repeat N] [--] FILE...\n" +
         "       " + p + " --estimate [--] FILE...";
}

std::string helpText(std::string_view program) {
  std::string text = usageLine(program) + "\n\n";
  text +=
      "Shortens star trails: every pixel away from the edges takes the colour of the\n"
      "darkest of the pixels along the direction (X, Y), as Apply does in the window.\n"
      "Each FILE (a BMP picture) is read, filtered and written beside itself as\n"
      "<name less its last 4 characters>o<X>_<Y>.bmp; each result's path is printed.\n"
      "\n"
      "X, Y  the trail's direction as a step in pixels: x to the right, y down,\n"
      "      scaled so that max(|X|, |Y|) = trail length minus trail width.\n"
      "      Decimal (-3, +7) or hexadecimal ($1F, 0x1F); the texts go into the\n"
      "      result name as typed. Negative values need no escape.\n"
      "\n"
      "--estimate and --auto measure the trail from the picture's own stars: its\n"
      "angle and length from the median shape of the isolated, unsaturated ones,\n"
      "turned into the step (X, Y) with Y >= 0 (X > 0 when Y = 0). --estimate prints\n"
      "one JSON line per FILE; --auto applies the step as \"X Y FILE\" would, so the\n"
      "result name records it, and refuses a step shorter than 2 (it would not\n"
      "shorten the stars). A picture with fewer than 10 usable stars fails and\n"
      "nothing is written. --report prints one JSON line after each result path:\n"
      "the median elongation (major over minor axis length) before and after, and\n"
      "how many stars each was measured on.\n"
      "\n"
      "Options (before X, or before the first FILE):\n";
  for (const auto& spec : optionTable()) {
    std::string left = std::string("  ") + spec.name;
    if (spec.valueName) left += std::string(" ") + spec.valueName;
    if (left.size() < 16) left.resize(16, ' ');
    text += left + "  " + spec.help + "\n";
  }
  text +=
      "  --              end of options\n"
      "\n"
      "Exit status: 0 when every file was written (with --estimate: measured), 1 when\n"
      "any failed (the others are still processed), 2 for a command line that cannot\n"
      "be run.\n";
  return text;
}

}  // namespace destreak::cli
