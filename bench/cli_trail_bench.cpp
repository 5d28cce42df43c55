// destreak-cli end to end on a full-size 7000 x 5000 field whose stars are
// trailed by 5 x 3 px, light summed along the drift: one plain run (load,
// both passes, write), --estimate (load and measure) and --auto (load,
// measure, try the candidate steps on the sample blocks, run, write). The
// goals: --estimate no slower than one Apply, --auto within 2.5 plain runs.
// Each run is a fresh process, as a user's is.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/bmp_writer.h"
#include "star_field.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string& fieldPath() {
  static const std::string path = [] {
    const fs::path dir = fs::temp_directory_path() / "destreak_cli_trail_bench";
    fs::create_directories(dir);
    const std::string file = (dir / "field.bmp").string();
    destreak::saveBmpFile(destreak::bench::makeStarField(), file);
    return file;
  }();
  return path;
}

void run(benchmark::State& state, std::vector<std::string> args) {
  args.push_back(fieldPath());
  args.insert(args.begin(), DESTREAK_CLI);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start destreak-cli");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("destreak-cli failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
}

void plain(benchmark::State& state) { run(state, {"5", "3"}); }
void estimate(benchmark::State& state) { run(state, {"--estimate"}); }
void automatic(benchmark::State& state) { run(state, {"--auto"}); }

BENCHMARK(plain)->Name("Cli/plain_5_3/7000x5000")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(estimate)->Name("Cli/estimate/7000x5000")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(automatic)->Name("Cli/auto/7000x5000")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
