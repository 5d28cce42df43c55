// destreak-cli: the window's Apply for batches of files, without a display.
// The command line is read into a job for the pipeline (pipeline/pipeline.h),
// which reads, filters and writes each file; this prints what each came to.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/cli_batch.h"
#include "app/cli_options.h"
#include "app/cli_progress.h"
#include "app/cli_stars.h"
#include "app/cli_text.h"
#include "pipeline/pipeline.h"

namespace {

using namespace destreak;

// The options as the pipeline's job: the files as typed and as full paths.
pipeline::Job jobOf(const cli::CliOptions& options, const cli::ApplyOperands& operands) {
  pipeline::Job job;
  for (const std::string& file : operands.files) job.inputs.push_back(pipeline::inputFor(file));
  job.xText = operands.xText;
  job.yText = operands.yText;
  job.x = operands.x;
  job.y = operands.y;
  job.repeat = options.repeat;
  if (!options.outputDir.empty()) job.outputDir = cli::absolutePath(options.outputDir);
  job.autoStep = options.autoStep;
  job.report = options.report;
  job.starMask = options.starMask;
  job.keepFlux = options.keepFlux;
  if (!options.mapFile.empty()) job.mapFile = cli::absolutePath(options.mapFile);
  return job;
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
    if (options.version) {
      std::printf("%s\n", cli::versionLine().c_str());
      return 0;
    }
    if (options.estimate || options.autoStep || !options.mapFile.empty()) {
      operands.files = cli::fileOperands(options);
    } else {
      operands = cli::applyOperands(options);
    }
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), e.what(), cli::usageLine(program).c_str());
    return 2;
  }
  // Measuring only reads the pictures: no planes needed.
  if (options.estimate) return cli::runEstimate(operands.files, options.field, options.mapOut, options.pixelScaleArcsec);
  std::optional<pipeline::Pipeline> driver;
  try {
    driver.emplace(jobOf(options, operands));
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), cli::failureText(std::current_exception()).c_str());
    return 1;
  }

  cli::TerminalProgress progress(stderr, !options.quiet && isatty(STDERR_FILENO) == 1);
  pipeline::Callbacks callbacks;
  callbacks.begin = [&](const pipeline::Input& input) { progress.begin(input.name); };
  callbacks.progress = [&](filter::Phase phase, int percent) { progress.update(phase, percent); };
  callbacks.awaitingWrite = [&] { progress.clear(); };  // no bar left standing while the write is awaited
  // What a file came to: its result (and report line) on standard output,
  // or what was thrown, on standard error.
  callbacks.done = [&](const pipeline::FileOutcome& outcome) {
    progress.clear();
    if (outcome.error) {
      std::fprintf(stderr, "%s: %s\n", outcome.input.name.c_str(), cli::failureText(outcome.error).c_str());
      return;
    }
    std::printf("%s\n", outcome.result.c_str());
    if (options.report) {
      const std::string line =
          outcome.roundness ? cli::reportLine(outcome.input.path, outcome.result, *outcome.roundness, outcome.starsFitted,
                                              options.pixelScaleArcsec > 0 ? options.pixelScaleArcsec : outcome.pixelScaleArcsec)
                            : "";
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
  };
  return driver->run(callbacks) ? 0 : 1;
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
  // Every result is on disk and reported, and run() has handed back all it
  // held. _Exit skips only the libraries' own teardown at exit, which has
  // nothing left to write.
  std::fflush(stderr);
  std::_Exit(status);
}
