// destreak-cli: the window's Apply for batches of files, without a display.
// Each file is loaded as the window's Load would, filtered with the same
// passes, and written under the same result name next to it: a BMP file in
// bands, each written as it is done, while the next file is read (see
// commands/streamed_apply.h); anything else through one shared pair of
// planes.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/cli_batch.h"
#include "app/cli_options.h"
#include "app/cli_progress.h"
#include "app/cli_samples.h"
#include "app/cli_stars.h"
#include "app/cli_text.h"
#include "filter/planes.h"
#include "commands/picture.h"
#include "commands/apply.h"
#include "commands/load_for_apply.h"
#include "commands/streamed_apply.h"

namespace {

using namespace destreak;

int run(const std::vector<std::string>& args, const std::string& program) {
  cli::CliOptions options;
  cli::ApplyOperands operands;
  try {
    options = cli::parseCommandLine(args);
    if (options.help) {
      std::fputs(cli::helpText(program).c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("%s\n", cli::versionLine().c_str());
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
  // BMP files are filtered in bands and written as they go, without the
  // planes, when nothing else needs the whole picture: one run of the
  // passes, no measurement before or after.
  bool streamed = !options.autoStep && !options.report && !options.starMask && options.repeat == 1 &&
                  StreamedApply::serves(operands.x, operands.y);
  // Both are left to the system at exit (see main), as is what they hold.
  StreamedApply* stream = nullptr;
  try {
    if (streamed) stream = new StreamedApply();
  } catch (const std::system_error&) {
    streamed = false;  // its threads cannot be had: the planes path needs none
  }
  std::optional<filter::Planes>& planes = *new std::optional<filter::Planes>();
  auto needPlanes = [&] {
    if (!planes) planes.emplace();
    return planes->ref();
  };
  try {
    if (!streamed) needPlanes();
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), cli::failureText(std::current_exception()).c_str());
    return 1;
  }

  cli::TerminalProgress progress(stderr, !options.quiet && isatty(STDERR_FILENO) == 1);
  ApplyOptions applyOptions;
  applyOptions.repeat = options.repeat;
  if (!options.outputDir.empty()) applyOptions.outputDir = cli::absolutePath(options.outputDir);
  bool anyFailed = false;
  std::vector<std::string> paths;
  for (const std::string& file : operands.files) paths.push_back(cli::absolutePath(file));
  // Results still being written, reported in the order of the files.
  struct Written {
    std::string file, result;
    std::shared_future<void> done;
  };
  std::deque<Written> writing;
  cli::BatchResults results;
  const filter::ProgressFn showProgress = [&](filter::Phase phase, int percent) { progress.update(phase, percent); };
  // What a file came to: its result (and report line) on standard output,
  // or what was thrown, on standard error.
  auto printResult = [&](const std::string& result, const std::string& reportLine) {
    progress.clear();
    std::printf("%s\n", result.c_str());
    if (options.report) std::printf("%s\n", reportLine.c_str());
    std::fflush(stdout);
  };
  auto printFailure = [&](const std::string& file) {
    progress.clear();
    std::fprintf(stderr, "%s: %s\n", file.c_str(), cli::failureText(std::current_exception()).c_str());
    anyFailed = true;
  };
  auto report = [&](bool wait) {
    while (!writing.empty() &&
           (wait || writing.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
      progress.clear();  // no bar left standing while the write is awaited
      try {
        writing.front().done.get();
        printResult(writing.front().result, {});  // streamed runs make no report
      } catch (...) {
        printFailure(writing.front().file);
      }
      writing.pop_front();
    }
  };
  for (std::size_t index = 0; index < operands.files.size(); ++index) {
    const std::string& file = operands.files[index];
    progress.begin(file);
    const std::string& path = paths[index];
    const std::span<const std::string> pending(paths.begin() + index + 1, paths.end());
    const std::span<const std::string> pendingNames = std::span(operands.files).subspan(index + 1);
    if (stream != nullptr && isBitmapFileName(path)) {
      try {
        const std::string result = resultPath(path, operands.xText, operands.yText, applyOptions);
        results.claim(result, path, file);
        std::shared_future<void> done = stream->submit(path, result, operands.x, operands.y, showProgress, [&] {
          cli::refusePendingInput(result, pending, pendingNames);
        });
        writing.push_back({file, result, std::move(done)});
        report(false);
      } catch (...) {
        report(true);
        printFailure(file);
      }
      continue;
    }
    report(true);
    if (stream != nullptr) stream->drain();
    try {
      if (cli::isSampleFile(path)) {
        const cli::SampleOutcome outcome = cli::runSampleFile(
            path, options, applyOptions.outputDir, operands,
            options.autoStep ? needPlanes() : filter::PlanesRef{},  // only --auto's trials use them
            [&](const std::string& result) {
              cli::refusePendingInput(result, pending, pendingNames);
              results.claim(result, path, file);
            },
            showProgress);
        printResult(outcome.result, outcome.reportLine);
        continue;
      }
      Picture picture;
      loadPictureForApply(picture, path);
      std::string xText = operands.xText, yText = operands.yText;
      // The report compares the same stars, and the mask is made of them,
      // so they are found before anything is written into the picture.
      const bool wholeField = options.report || options.starMask;
      const stars::StarCensus before = wholeField ? cli::findAllStars(picture) : stars::StarCensus{};
      ApplyOptions fileOptions = applyOptions;
      stars::Step step{operands.x, operands.y};
      if (options.autoStep) {
        cli::AutoStep chosen = cli::chooseAutoStep(picture, needPlanes(), options.starMask ? &before : nullptr);
        xText = std::move(chosen.texts.x);
        yText = std::move(chosen.texts.y);
        step = chosen.choice.step;
      }
      if (options.starMask) cli::useStarMask(fileOptions, picture, before, step, options.keepFlux);
      // Checked before the work: the files after this one are still to be
      // read, and a result written over one of them would lose it.
      const std::string resultName = resultPath(path, xText, yText, fileOptions);
      cli::refusePendingInput(resultName, pending, pendingNames);
      results.claim(resultName, path, file);
      const std::string result = applyToPicture(picture, xText, yText, path, needPlanes(), showProgress, fileOptions);
      // The picture now holds what was written.
      const std::string reportLine =
          options.report ? cli::reportLine(path, result, cli::compareWithResult(before, picture)) : "";
      printResult(result, reportLine);
    } catch (...) {
      printFailure(file);
    }
  }
  report(true);
  return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Over a file-size limit a write must fail with an error, not kill us;
  // and a standard output whose reader has gone (`| head -1`) is a failed
  // write of the paths, reported at the end, not the end of the batch.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "destreak-cli").filename();
  cli::reserveStandardStreams();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = run(args, program);
  // The result paths are the output a script acts on: not delivering them
  // is a failure, reported once every file has been processed.
  if (cli::stdoutFailed()) {
    std::fprintf(stderr, "%s: could not write the standard output\n", program.c_str());
    if (status == 0) status = 1;
  }
  // Every result is on disk and reported. The pictures, planes and buffers
  // are left for the system to take back with the process, in one go,
  // rather than handed back piece by piece first.
  std::fflush(stderr);
  std::_Exit(status);
}
