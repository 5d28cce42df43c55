/*
 * Turns the program's arguments into CliOptions and checks that the chosen mode can run with them.
 * A single table of options drives both the parsing and the option list in the help, so a row
 * added there reaches both. parseCommandLine() sorts arguments into options and operands and
 * checks single values; it does not judge combinations. The caller then passes the result to
 * applyOperands() for an X Y run, or to fileOperands() when the operands are files alone, and
 * these two refuse unsuitable sets. A refusal is thrown as UsageError, before a picture is opened.
 */
#include "app/cli_options.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>

#include "app/cli_text.h"
#include "platform/errors.h"
#include "platform/int_text.h"
#include "platform/version.h"


namespace destreak::cli {
namespace {

// One row of the option table. Whether valueName is null decides the parsing as well as the help:
// a row with a placeholder consumes a value, a row without one refuses "--name=value".
struct OptionSpec {
  const char* name;       // with its leading "--"
  char letter;            // the one-letter form after "-", or 0
  const char* valueName;  // null for a flag
  const char* help;
  // Stores the option in CliOptions, and may throw UsageError for a bad value. Flags are called
  // with an empty view. The view points into the argument list, so a setter that keeps the text
  // copies it into a string.
  std::function<void(CliOptions&, std::string_view value)> set;
};

// Reads a whole decimal number that must fill the text; the option's name is passed in only for
// the message.
int parseCount(std::string_view option, std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Three ways to fail: no number or one too large for int (ec), something left over as in "3x"
  // (end stops at the x), and a value below 1 such as "0" or "-2". from_chars skips no blanks and
  // takes no plus sign, so " 3" and "+3" are refused too.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
    throw UsageError(std::string(option) + " needs a whole number of at least 1, not '" +
                     std::string(text) + "'");
  }
  return value;
}

// A positive decimal, read the same in every locale.
double parseArcseconds(std::string_view option, std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan". Writing the test as !(value > 0) catches NaN, for
  // which each comparison is false, and isfinite catches infinity. "1,5" stops at the comma and is
  // refused as left-over text.
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || !std::isfinite(value)) {
    throw UsageError(std::string(option) + " needs a positive number of arcseconds, not '" + std::string(text) + "'");
  }
  return value;
}

// The folder is checked now, so that a typing mistake stops the run before
// any picture is filtered instead of failing every file at its write.
std::string existingFolder(std::string_view option, std::string_view text) {
  std::error_code ec;
  // The error_code overload answers false for a path that cannot be examined, so that case becomes
  // a usage error too instead of a filesystem exception. Empty text is refused because an empty
  // outputDir means that no folder was given.
  if (text.empty() || !std::filesystem::is_directory(std::filesystem::path(text), ec)) {
    throw UsageError(std::string(option) + " needs an existing folder, not '" + std::string(text) + "'");
  }
  return std::string(text);
}

// The table is built on the first call and lives until the program ends, so the row pointers that
// findLong() and findLetter() return stay valid. Its row order is the order of the help.
const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> kOptions = {
      {"--help", 'h', nullptr, "show this help and exit",
       [](CliOptions& o, std::string_view) { o.help = true; }},
      {"--version", 0, nullptr, "show the version and exit",
       [](CliOptions& o, std::string_view) { o.version = true; }},
      {"--quiet", 'q', nullptr, "draw no progress bar",
       [](CliOptions& o, std::string_view) { o.quiet = true; }},
      {"--repeat", 0, "N", "apply N times to each picture before writing it (default 1)",
       [](CliOptions& o, std::string_view v) { o.repeat = parseCount("--repeat", v); }},
      {"--output-dir", 'o', "DIR", "write the results into DIR (an existing folder)",
       [](CliOptions& o, std::string_view v) { o.outputDir = existingFolder("--output-dir", v); }},
      {"--estimate", 0, nullptr, "measure each FILE's star trail and print it; writes nothing",
       [](CliOptions& o, std::string_view) { o.estimate = true; }},
      {"--auto", 0, nullptr, "measure each FILE's trail and apply that step (no X Y)",
       [](CliOptions& o, std::string_view) { o.autoStep = true; }},
      {"--field", 0, nullptr, "with --estimate: say if the trail is uniform; add the field map",
       [](CliOptions& o, std::string_view) { o.field = true; }},
      {"--map-out", 0, "MAP", "with --estimate and one FILE: write its field map to MAP",
       [](CliOptions& o, std::string_view v) {
         // An empty mapOut stands for "not given" in the later checks, so an empty name would
         // silently drop the option.
         if (v.empty()) throw UsageError("--map-out needs a file name");
         o.mapOut = std::string(v);
       }},
      {"--map", 0, "MAP", "apply the field map in MAP to each FILE (no X Y)",
       [](CliOptions& o, std::string_view v) {
         // An empty mapFile likewise means "not given": accepting one would send the run to the X
         // Y mode.
         if (v.empty()) throw UsageError("--map needs a file name");
         o.mapFile = std::string(v);
       }},
      {"--report", 0, nullptr, "after each result, print how round the stars were before and after",
       [](CliOptions& o, std::string_view) { o.report = true; }},
      {"--star-mask", 0, nullptr, "filter only the stars; every other pixel stays exactly as it was",
       [](CliOptions& o, std::string_view) { o.starMask = true; }},
      {"--keep-flux", 0, nullptr, "with --star-mask, and give each star back its light (photometry)",
       [](CliOptions& o, std::string_view) { o.starMask = o.keepFlux = true; }},
      {"--pixel-scale", 0, "ARCSEC", "arcseconds per pixel, for --estimate and --report",
       [](CliOptions& o, std::string_view v) { o.pixelScaleArcsec = parseArcseconds("--pixel-scale", v); }},
  };
  return kOptions;
}

// Matches the whole name, dashes included. Abbreviations are not recognised: "--out" does not find
// "--output-dir". Null when no row matches.
const OptionSpec* findLong(std::string_view name) {
  for (const OptionSpec& spec : optionTable()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* findLetter(char letter) {
  for (const OptionSpec& spec : optionTable()) {
    // Rows without a short form hold 0, and the first test keeps a zero character from matching
    // one of them.
    if (spec.letter != 0 && spec.letter == letter) return &spec;
  }
  return nullptr;
}

// X and Y texts may be negative numbers: "-" then a digit (which covers
// -0x7) or "$" is an operand, never an option. "-" alone is an operand too,
// as it is for most tools.
bool isOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  return !((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '$');
}

// "--name", "--name=value" or "--name value"; returns the next index.
std::size_t takeLong(const std::vector<std::string>& args, std::size_t i, CliOptions& options) {
  const std::string_view arg = args[i];
  const std::size_t equals = arg.find('=');
  // Without an equals sign, equals is npos and substr takes the whole argument. Only the first one
  // splits, so "--map=a=b" gives the value "a=b".
  const std::string_view name = arg.substr(0, equals);
  const OptionSpec* spec = findLong(name);
  if (spec == nullptr) throw UsageError("unknown option " + std::string(name));
  if (spec->valueName == nullptr) {
    if (equals != std::string_view::npos) throw UsageError(std::string(name) + " takes no value");
    spec->set(options, {});
    return i + 1;
  }
  if (equals != std::string_view::npos) {
    // "--name=" passes an empty value, which the row's setter has to judge.
    spec->set(options, arg.substr(equals + 1));
    return i + 1;
  }
  if (i + 1 == args.size()) throw UsageError(std::string(name) + " needs a value");
  // The next argument is taken as it stands, even when it looks like an option or is "--";
  // returning i + 2 steps over it.
  spec->set(options, args[i + 1]);
  return i + 2;
}

// "-q", "-qh", "-o DIR", "-oDIR", "-qo DIR"; returns the next index.
std::size_t takeLetters(const std::vector<std::string>& args, std::size_t i, CliOptions& options) {
  const std::string_view arg = args[i];
  // Flags can be chained, but the first letter that takes a value ends the argument. "-qo out"
  // sets quiet at position 1, finds o at position 2 with nothing after it, takes "out" and returns
  // i + 2.
  for (std::size_t at = 1; at < arg.size(); ++at) {
    const OptionSpec* spec = findLetter(arg[at]);
    if (spec == nullptr) throw UsageError("unknown option -" + std::string(1, arg[at]));
    if (spec->valueName == nullptr) {
      spec->set(options, {});
      continue;
    }
    // The rest of the argument is the value, or else the next argument.
    if (at + 1 < arg.size()) {
      // Everything after the letter belongs to the value, an equals sign included: "-o=out" names
      // the folder "=out".
      spec->set(options, arg.substr(at + 1));
      return i + 1;
    }
    if (i + 1 == args.size()) throw UsageError("-" + std::string(1, arg[at]) + " needs a value");
    spec->set(options, args[i + 1]);
    return i + 2;
  }
  return i + 1;
}

// Turns a text that does not convert into a usage error carrying the
// window's message for it, in the terminal's English.
std::int32_t direction(std::string_view text) {
  try {
    return strToInt(text);
  } catch (const EConvertError&) {
    // failureText() is given the exception being handled, so this call has to stay inside the
    // handler.
    throw UsageError(failureText(std::current_exception()));
  }
}

// The ways to call the program, a line each; the usage message and the
// help start with them.
std::string synopsis(const std::string& p) {
  return "usage: " + p + " [OPTION]... [--] X Y FILE...\n" +
         "       " + p + " --auto [OPTION]... [--] FILE...\n" +
         "       " + p + " --map MAP [OPTION]... [--] FILE...\n" +
         "       " + p + " --estimate [--field] [--map-out MAP] [--] FILE...\n";
}

// A scale with nothing to print in arcseconds is a mistake on the line.
void refuseIdlePixelScale(const CliOptions& options) {
  // 0 means that no scale was given; parseArcseconds() refuses 0, so a typed scale is always above
  // it.
  if (options.pixelScaleArcsec > 0 && !options.estimate && !options.report) {
    throw UsageError("--pixel-scale needs --estimate or --report");
  }
}

}  // namespace

// Each step consumes at least one argument, so the loop ends. For "-q 3 -4 a.bmp", quiet is set
// and the operands are "3", "-4" and "a.bmp". A repeated option overwrites its earlier value. The
// whole line is parsed even after --help, so a later unknown option still throws.
CliOptions parseCommandLine(const std::vector<std::string>& args) {
  CliOptions options;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // What follows "--" is copied unexamined, which lets a file name start with a dash. The "--"
      // itself is dropped.
      options.operands.insert(options.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
      break;
    }
    // Only "--" and option-like arguments leave this path, so "-", "-3" and an empty argument
    // become operands.
    if (!isOption(arg)) {
      options.operands.emplace_back(arg);
      ++i;
    } else if (arg.substr(0, 2) == "--") {
      i = takeLong(args, i, options);
    } else {
      i = takeLetters(args, i, options);
    }
  }
  return options;
}

// Takes the first two operands as the step and the rest as files. The count is checked first,
// since the conversions index the list directly.
ApplyOperands applyOperands(const CliOptions& options) {
  refuseIdlePixelScale(options);
  const auto& ops = options.operands;
  if (ops.size() < 3) {
    throw UsageError(ops.empty() ? "missing X, Y and FILE"
                     : ops.size() == 1 ? "missing Y and FILE"
                                       : "missing FILE");
  }
  // X first: as in the window, a bad X is reported and Y is not looked at.
  const std::int32_t x = direction(ops[0]);
  const std::int32_t y = direction(ops[1]);
  // The typed texts travel beside the converted numbers, because the result's name uses the texts:
  // "$1F" stays "$1F" there while x is 31.
  return {ops[0], ops[1], x, y, {ops.begin() + 2, ops.end()}};
}

// Serves the modes whose step does not come from the command line. The checks run in order and the
// first conflict is the one reported, with contradictory options before missing files.
std::vector<std::string> fileOperands(const CliOptions& options) {
  if (options.estimate && options.autoStep) throw UsageError("--estimate and --auto cannot be combined");
  // --estimate writes nothing, so there is no after to report or repeat.
  if (options.estimate && options.report) throw UsageError("--report needs a run that writes (X Y or --auto)");
  // Compares with the default, so an explicit "--repeat 1" passes.
  if (options.estimate && options.repeat != 1) throw UsageError("--repeat needs a run that writes (X Y or --auto)");
  if (options.estimate && !options.outputDir.empty()) {
    throw UsageError("--output-dir needs a run that writes (X Y or --auto)");
  }
  // --keep-flux also sets starMask, so this one test covers both options; the message names the
  // one that asks for more.
  if (options.estimate && options.starMask) {
    throw UsageError(std::string(options.keepFlux ? "--keep-flux" : "--star-mask") + " needs a run that writes (X Y or --auto)");
  }
  if (!options.mapFile.empty() && (options.estimate || options.autoStep)) {
    throw UsageError("--map cannot be combined with --estimate or --auto");
  }
  if ((options.field || !options.mapOut.empty()) && !options.estimate) {
    // When both were given without --estimate, the message names --field alone.
    throw UsageError(std::string(options.field ? "--field" : "--map-out") + " needs --estimate");
  }
  refuseIdlePixelScale(options);
  if (options.operands.empty()) throw UsageError("missing FILE");
  // The map path is a single output, so a second FILE would have nowhere of its own to put its
  // map.
  if (!options.mapOut.empty() && options.operands.size() != 1) throw UsageError("--map-out takes one FILE");
  return options.operands;
}

// Ends without a newline, which the caller adds when it prints the message.
std::string usageLine(std::string_view program) {
  const std::string p(program);
  return synopsis(p) + "Try '" + p + " --help' for more information.";
}

std::string versionLine() { return std::string("destreak-cli ") + kVersion; }

std::string helpText(std::string_view program) {
  std::string text = synopsis(std::string(program)) + "\n";
  text +=
      "Shortens star trails: every pixel away from the edges takes the colour of the\n"
      "darkest of the pixels along the direction (X, Y), as Apply does in the window.\n"
      "Each FILE (a BMP picture) is read, filtered and written beside itself (or into\n"
      "the --output-dir folder) as <name less its last 4 characters>o<X>_<Y>.bmp;\n"
      "each result's path is printed. TIFF (.tif, .tiff), PNG (.png), FITS (.fits,\n"
      ".fit, .fts) and XISF (.xisf) files are filtered at their own depth and\n"
      "written in their own form as <name without its extension>o<X>_<Y>.<its\n"
      "extension>; a FITS file's first data row is the picture's bottom row unless\n"
      "ROWORDER = 'TOP-DOWN'.\n"
      "\n"
      "X, Y  the trail's direction as a step in pixels: x to the right, y down,\n"
      "      scaled so that max(|X|, |Y|) = trail length minus trail width.\n"
      "      Decimal (-3, +7) or hexadecimal ($1F, 0x1F); the texts go into the\n"
      "      result name as typed. Negative values need no escape.\n"
      "\n"
      "--estimate and --auto measure the trail from the picture's own stars: the\n"
      "angle from their shapes, the length from their stacked profile (a star's\n"
      "light summed along the drift), turned into the step (X, Y) with Y >= 0 (X > 0\n"
      "when Y = 0). --estimate prints one JSON line per FILE. --auto tries the steps\n"
      "near the measured one on a sample of the stars and applies the one that\n"
      "leaves them roundest, as \"X Y FILE\" would (the result name records it); it\n"
      "writes nothing when the step is shorter than 2 or when no step makes the\n"
      "stars rounder by 2 %. A picture with fewer than 10 usable stars fails and\n"
      "nothing is written. --report prints one JSON line after each result path:\n"
      "the same stars' median elongation (major over minor axis length) before and\n"
      "after, how many were matched and the median of their ratios.\n"
      "\n"
      "A trail that turns across the frame (field rotation, coma) is measured region\n"
      "by region: --estimate --field adds \"field\" (uniform or varying), its reason\n"
      "and the field map to each line; --map-out MAP writes the map as JSON. --auto\n"
      "applies the map where the field is not uniform (the result is named\n"
      "<name>omap_<C>x<R>), and the single step otherwise, exactly as before. --map\n"
      "MAP applies a map kept or edited by hand; it must be of the picture's size.\n"
      "\n"
      "--star-mask writes the filter's result only on the stars (each one's pixels,\n"
      "grown by its faint wings and along the step): the sky, nebulae and galaxies\n"
      "stay exactly as they were, and the sky round each star keeps its level and its\n"
      "grain. A star the filter would erase gets its light back as a round star, so\n"
      "the stars found before are found after. On a synthetic field trailed by 9 px,\n"
      "the stars' elongation goes from 2.59 to 1.52 with the plain run and to 1.25\n"
      "with the mask, while 100 % of the sky far from the stars is untouched (the\n"
      "plain run changes 81 % of it).\n"
      "--keep-flux also gives each star back the light the filter took, as a round\n"
      "star at its centre in its own colour (a plain run leaves it 0.34 to 0.65 of\n"
      "it, --keep-flux 1.00, elongation 1.07), and faint stars the filter would\n"
      "erase come back; a star that would pass full scale gets what fits, and\n"
      "--report counts those (starsFitted).\n"
      "\n"
      "Options (anywhere on the line; after \"--\" every argument is X, Y or FILE):\n";
  for (const auto& spec : optionTable()) {
    // Both forms are six columns wide, so the long names line up whether or not a letter precedes
    // them.
    std::string left = spec.letter != 0 ? std::string("  -") + spec.letter + ", " : std::string(6, ' ');
    left += spec.name;
    if (spec.valueName) left += std::string(" ") + spec.valueName;
    // Pads only, never cuts. "--output-dir DIR" fills the 22 columns exactly, while "--pixel-scale
    // ARCSEC" needs 26 and pushes its help text to the right.
    if (left.size() < 22) left.resize(22, ' ');
    text += left + "  " + spec.help + "\n";
  }
  // "--" has no row in the table, since parseCommandLine() handles it itself, so its help line is
  // written by hand here.
  text +=
      "      --                end of options\n"
      "\n"
      "Exit status: 0 when every file was written (with --estimate: measured), 1 when\n"
      "any failed (the others are still processed), 2 for a command line that cannot\n"
      "be run (an unknown option, a missing operand, an X or Y that is not an integer).\n";
  return text;
}

}  // namespace destreak::cli
