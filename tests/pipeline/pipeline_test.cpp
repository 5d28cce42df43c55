// The pipeline as destreak-cli drives it, without the program around it:
// one job's outcomes come in the order of its inputs whatever schedule each
// took and however its writes finish, a failed file fails alone, and the
// banded and whole-picture schedules write the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/bitmap.h"
#include "codecs/bmp_writer.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "tests/platform/thread_limit.h"

namespace destreak::pipeline {
namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pipeline_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A trailed camera field the size of a small sensor, as a 24-bit BMP.
  std::string writeField(const std::string& name, std::uint32_t seed) {
    stars::testing::CameraSetup setup;
    setup.widthPx = 1024;
    setup.heightPx = 768;
    setup.trailPx = 9;
    setup.trailAngleDeg = 30;
    setup.seed = seed;
    const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
    Bitmap bitmap(setup.widthPx, setup.heightPx, PixelFormat{});
    std::vector<std::int32_t> row(static_cast<std::size_t>(setup.widthPx));
    for (std::int32_t y = 0; y < setup.heightPx; ++y) {
      field.picture.readRow(y, 0, setup.widthPx, row.data());
      bitmap.writeRow(y, 0, setup.widthPx, row.data());
    }
    const std::string path = (dir_ / name).string();
    saveBmpFile(bitmap, path);
    return path;
  }

  Job job(const std::vector<std::string>& names) const {
    Job j{.inputs = {}, .xText = "8", .yText = "5", .x = 8, .y = 5, .outputDir = {}};
    for (const std::string& name : names) j.inputs.push_back({name, (dir_ / name).string()});
    return j;
  }

  // The outcomes of a run, in the order the callback heard them.
  static std::vector<FileOutcome> run(Job j) {
    std::vector<FileOutcome> outcomes;
    Pipeline pipeline(std::move(j));
    Callbacks callbacks;
    callbacks.done = [&](const FileOutcome& outcome) { outcomes.push_back(outcome); };
    pipeline.run(callbacks);
    return outcomes;
  }

  fs::path dir_;
};

TEST_F(PipelineTest, OutcomesComeInInputOrderAndBothSchedulesWriteTheSameBytes) {
  writeField("a.bmp", 1);
  writeField("b.bmp", 2);
  const std::vector<std::string> names = {"a.bmp", "missing.bmp", "b.bmp", "a.bmp"};
  const fs::path resultA = dir_ / "ao8_5.bmp", resultB = dir_ / "bo8_5.bmp";

  // Banded: each BMP written while the next is read.
  const std::vector<FileOutcome> banded = run(job(names));
  ASSERT_EQ(banded.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(banded[i].input.name, names[i]);
    EXPECT_EQ(banded[i].error != nullptr, names[i] == "missing.bmp") << names[i];
    EXPECT_FALSE(banded[i].roundness) << names[i];
  }
  EXPECT_EQ(banded[0].result, resultA.string());
  EXPECT_EQ(banded[2].result, resultB.string());
  const std::string bandedA = fileBytes(resultA), bandedB = fileBytes(resultB);
  ASSERT_FALSE(bandedA.empty());
  fs::remove(resultA);
  fs::remove(resultB);

  // A report needs the pictures whole: the other schedule, the same bytes.
  Job whole = job(names);
  whole.report = true;
  const std::vector<FileOutcome> held = run(std::move(whole));
  ASSERT_EQ(held.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(held[i].input.name, names[i]);
    EXPECT_EQ(held[i].roundness.has_value(), names[i] != "missing.bmp") << names[i];
  }
  EXPECT_GT(held[0].roundness->matched, 10);
  EXPECT_EQ(fileBytes(resultA), bandedA);
  EXPECT_EQ(fileBytes(resultB), bandedB);
}

// --auto ends as the plain run of the step it chose: the same bytes under
// the same name, and nothing else left in the folder, whether the step its
// estimate gave (written while the trials ran) was kept or not (the tripod
// field's trials choose another).
TEST_F(PipelineTest, AutoWritesWhatThePlainRunOfItsStepWrites) {
  writeField("a.bmp", 4);
  fs::copy_file(DESTREAK_TEST_DATA_DIR "/sky/tripod_trails_1.bmp", dir_ / "t.bmp");
  for (const std::string input : {"a.bmp", "t.bmp"}) {
    const fs::path out = dir_ / ("out-" + input);
    fs::create_directories(out);
    Job automatic = job({input});
    automatic.autoStep = true;
    automatic.outputDir = out.string();
    const std::vector<FileOutcome> chosen = run(std::move(automatic));
    ASSERT_EQ(chosen.size(), 1u);
    ASSERT_FALSE(chosen[0].error) << input;
    const std::string stem = input.substr(0, input.size() - 4);
    const std::string name = fs::path(chosen[0].result).filename().string();  // <stem>o<X>_<Y>.bmp
    ASSERT_TRUE(name.starts_with(stem + "o") && name.ends_with(".bmp")) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << input;
    const std::string texts = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
    const std::size_t cut = texts.find('_');
    ASSERT_NE(cut, std::string::npos) << name;
    const std::string autoBytes = fileBytes(chosen[0].result);
    fs::remove(chosen[0].result);

    Job plain = job({input});
    plain.xText = texts.substr(0, cut);
    plain.yText = texts.substr(cut + 1);
    plain.x = std::stoi(plain.xText);
    plain.y = std::stoi(plain.yText);
    plain.outputDir = out.string();
    const std::vector<FileOutcome> same = run(std::move(plain));
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].result, chosen[0].result);
    ASSERT_FALSE(autoBytes.empty());
    EXPECT_TRUE(fileBytes(same[0].result) == autoBytes) << input;
  }
}

// --auto measures the field map beside its trials; with no thread to be had
// the map comes first and the trials after, and the run hears and writes
// the same.
TEST_F(PipelineTest, AutoWithoutThreadsHearsAndWritesTheSame) {
  writeField("a.bmp", 5);
  const auto runAuto = [&] {
    Job j = job({"a.bmp"});
    j.autoStep = true;
    std::vector<std::pair<filter::Phase, int>> heard;
    std::string result;
    Pipeline pipeline(std::move(j));
    Callbacks callbacks;
    callbacks.progress = [&](filter::Phase phase, int percent) { heard.emplace_back(phase, percent); };
    callbacks.done = [&](const FileOutcome& outcome) {
      EXPECT_FALSE(outcome.error);
      result = outcome.result;
    };
    pipeline.run(callbacks);
    std::string bytes = fileBytes(result);
    fs::remove(result);
    return std::make_pair(heard, bytes);
  };
  const auto threaded = runAuto();
  const testing::ThreadLimit none(0);
  const auto alone = runAuto();
  EXPECT_GT(testing::ThreadLimit::refused(), 0);
  ASSERT_FALSE(threaded.second.empty());
  EXPECT_TRUE(alone.second == threaded.second);
  // The trials' reports come as they come: the phases, in order, are what
  // must agree.
  const auto phases = [](const std::vector<std::pair<filter::Phase, int>>& heard) {
    std::vector<filter::Phase> out;
    for (const auto& [phase, percent] : heard)
      if (out.empty() || out.back() != phase) out.push_back(phase);
    return out;
  };
  EXPECT_EQ(phases(alone.first), phases(threaded.first));
}

// A cancel reaches a whole-picture run inside its passes: the file under
// way fails as cancelled, nothing of it is left in the folder (no result,
// no temporary file), and the next file is not started.
TEST_F(PipelineTest, ACancelStopsTheFileUnderWayUnwrittenAndTheRunWithIt) {
  writeField("a.bmp", 1);
  writeField("b.bmp", 2);
  struct Row {
    const char* name;
    void (*set)(Job&);
  };
  const Row rows[] = {{"banded", [](Job&) {}},
                      {"report", [](Job& j) { j.report = true; }},
                      {"repeat", [](Job& j) { j.repeat = 3; }},
                      {"star mask and flux", [](Job& j) { j.starMask = j.keepFlux = true; }}};
  for (const Row& row : rows) {
    Job j = job({"a.bmp", "b.bmp"});
    row.set(j);
    Pipeline pipeline(std::move(j));
    std::vector<FileOutcome> outcomes;
    int reportsAfter = 0;
    std::atomic<bool> stop{false};  // set by the passes' reports, read between files too
    Callbacks callbacks;
    callbacks.progress = [&](filter::Phase, int percent) {
      reportsAfter += stop;
      if (percent >= 30) stop = true;
    };
    callbacks.cancelled = [&] { return stop.load(); };
    callbacks.done = [&](const FileOutcome& outcome) { outcomes.push_back(outcome); };
    EXPECT_FALSE(pipeline.run(callbacks)) << row.name;
    ASSERT_EQ(outcomes.size(), 1u) << row.name;
    ASSERT_TRUE(outcomes[0].error) << row.name;
    EXPECT_THROW(std::rethrow_exception(outcomes[0].error), ECancelled) << row.name;
    EXPECT_EQ(reportsAfter, 0) << row.name << ": the pass stopped at the report that saw the cancel";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.bmp", "b.bmp"})) << row.name;
  }
}

// --auto reports its measuring and its trials before the passes (a plain
// run never does), and its trials side by side choose what one thread
// chooses, to the byte.
TEST_F(PipelineTest, AutoReportsMeasuringAndTrialsAndChoosesAlikeOnAnyThreads) {
  writeField("a.bmp", 3);
  struct Heard {
    std::vector<std::pair<filter::Phase, int>> reports;
    std::string result, bytes;
  };
  const auto runWith = [&](bool autoStep, int threads) {
    Job j = job({"a.bmp"});
    j.autoStep = autoStep;
    j.threads = threads;
    Heard heard;
    Pipeline pipeline(std::move(j));
    Callbacks callbacks;
    callbacks.progress = [&](filter::Phase phase, int percent) { heard.reports.emplace_back(phase, percent); };
    callbacks.done = [&](const FileOutcome& outcome) {
      EXPECT_FALSE(outcome.error);
      heard.result = outcome.result;
    };
    pipeline.run(callbacks);
    heard.bytes = fileBytes(heard.result);
    fs::remove(heard.result);
    return heard;
  };
  using filter::Phase;
  const auto isStar = [](const std::pair<Phase, int>& r) { return r.first == Phase::Measuring || r.first == Phase::Trials; };

  const Heard plain = runWith(false, 4);
  EXPECT_TRUE(std::none_of(plain.reports.begin(), plain.reports.end(), isStar));

  const Heard one = runWith(true, 1), four = runWith(true, 4);
  for (const Heard* h : {&one, &four}) {
    const auto& r = h->reports;
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], std::make_pair(Phase::Measuring, 0));
    EXPECT_EQ(r[1], std::make_pair(Phase::Measuring, 100));
    // The trials count up to 100, all before the first pass's report.
    const auto passes = std::find_if(r.begin(), r.end(), [&](const auto& x) { return !isStar(x); });
    ASSERT_NE(passes, r.end());
    EXPECT_TRUE(std::none_of(passes, r.end(), isStar));
    const std::vector<std::pair<Phase, int>> trials(r.begin() + 2, passes);
    ASSERT_FALSE(trials.empty());
    for (std::size_t i = 0; i < trials.size(); ++i) {
      EXPECT_EQ(trials[i].first, Phase::Trials);
      if (i > 0) {
        EXPECT_GT(trials[i].second, trials[i - 1].second);
      }
    }
    EXPECT_EQ(trials.back().second, 100);
  }
  EXPECT_EQ(four.result, one.result);
  ASSERT_FALSE(one.bytes.empty());
  EXPECT_TRUE(four.bytes == one.bytes);
}

}  // namespace
}  // namespace destreak::pipeline
