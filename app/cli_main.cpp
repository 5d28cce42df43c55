// destreak-cli: the window's Apply for batches of files, without a display.
// Each file is loaded as the window's Load would, filtered with the same
// passes into one shared pair of planes, and written under the same result
// name next to it.

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/cli_options.h"
#include "app/cli_progress.h"
#include "app/cli_samples.h"
#include "app/cli_stars.h"
#include "filter/planes.h"
#include "platform/errors.h"
#include "platform/picture.h"
#include "commands/apply.h"

namespace {

using namespace destreak;

// The full path the open dialog would have given: absolute, without "."
// parts. ".." stays, since dropping it lexically could lead past a symbolic
// link into another folder.
std::string dialogPath(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) return file;
  std::filesystem::path clean;
  for (const auto& part : absolute) {
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean.string();
}


int run(const std::vector<std::string>& args, const std::string& program) {
  cli::CliOptions options;
  cli::ApplyOperands operands;
  try {
    options = cli::parseCommandLine(args);
    if (options.help) {
      std::fputs(cli::helpText(program).c_str(), stdout);
      return 0;
    }
    if (options.estimate || options.autoStep) {
      operands.files = cli::fileOperands(options);
    } else {
      operands = cli::applyOperands(options);
    }
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), e.what(), cli::usageLine(program).c_str());
    return 2;
  }
  // Measuring only reads the pictures: no planes needed.
  if (options.estimate) return cli::runEstimate(operands.files);
  std::optional<filter::Planes> planes;
  try {
    planes.emplace();
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), errorBoxText(errorMessage(std::current_exception())).c_str());
    return 1;
  }

  cli::TerminalProgress progress(stderr, isatty(STDERR_FILENO) == 1);
  ApplyOptions applyOptions;
  applyOptions.repeat = options.repeat;
  bool anyFailed = false;
  for (const std::string& file : operands.files) {
    progress.begin(file);
    try {
      const std::string path = dialogPath(file);
      if (cli::isSampleFile(path)) {
        const cli::SampleOutcome outcome = cli::runSampleFile(
            file, path, options, operands, [&](std::string_view caption) { progress.caption(caption); });
        progress.clear();
        std::printf("%s\n", outcome.result.c_str());
        if (options.report) std::printf("%s\n", outcome.reportLine.c_str());
        std::fflush(stdout);
        continue;
      }
      Picture picture;
      picture.loadFromFile(path);
      std::string xText = operands.xText, yText = operands.yText;
      cli::Roundness before;
      if (options.autoStep) {
        // The estimate measured the same stars the report would.
        const stars::TrailEstimate estimate = cli::estimatePicture(picture);
        cli::StepTexts texts = cli::autoStepTexts(estimate);
        xText = std::move(texts.x);
        yText = std::move(texts.y);
        before = {estimate.medianElongation, estimate.starsUsed};
      } else if (options.report) {
        before = cli::measureRoundness(picture);
      }
      const std::string result =
          applyToPicture(picture, xText, yText, path, planes->ref(),
                         [&](std::string_view caption) { progress.caption(caption); },
                         applyOptions);
      // The picture now holds what was written.
      const std::string reportLine =
          options.report ? cli::reportLine(file, result, before, cli::measureRoundness(picture)) : "";
      progress.clear();
      std::printf("%s\n", result.c_str());
      if (options.report) std::printf("%s\n", reportLine.c_str());
      std::fflush(stdout);
    } catch (...) {
      progress.clear();
      std::fprintf(stderr, "%s: %s\n", file.c_str(), errorBoxText(errorMessage(std::current_exception())).c_str());
      anyFailed = true;
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Over a file-size limit a write must fail with an error, not kill us.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "destreak-cli").filename();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args, program);
}
