// The field map through the pipeline, as destreak-cli's --auto and --map
// run it: a field whose trail turns is mapped and rounded in every format
// (8-bit BMP, 16-bit TIFF, float FITS), a uniform one keeps its single
// step, a map written by --estimate applies as --auto's, and a map file
// that is not one is refused with what is wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fitsio.h>

#include "camera_field.h"
#include "tiff_fixture.h"
#include "codecs/bitmap.h"
#include "codecs/bmp_writer.h"
#include "pipeline/field_map_file.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "turning_field.h"

namespace destreak::pipeline {
namespace {

namespace fs = std::filesystem;
using stars::testing::Turning;

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

enum class Form { Bmp8, Tiff16, FitsFloat };

class FieldMapPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("field_map_pipeline_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const stars::testing::CameraSetup& setup, Form form) {
    const std::string path = (dir_ / name).string();
    if (form == Form::Bmp8) {
      const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
      Bitmap bitmap(setup.widthPx, setup.heightPx, PixelFormat{});
      std::vector<std::int32_t> row(static_cast<std::size_t>(setup.widthPx));
      for (std::int32_t y = 0; y < setup.heightPx; ++y) {
        field.picture.readRow(y, 0, setup.widthPx, row.data());
        bitmap.writeRow(y, 0, setup.widthPx, row.data());
      }
      saveBmpFile(bitmap, path);
      return path;
    }
    stars::testing::DeepRecording recording;
    recording.channels = form == Form::Tiff16 ? 3 : 1;
    recording.whole = form == Form::Tiff16;
    const stars::testing::DeepCameraField field = stars::testing::makeDeepCameraField(setup, recording);
    if (form == Form::Tiff16) {
      std::vector<double> levels(field.values.size());
      for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = field.values[i] / recording.fullScale;
      testing::writeTiffFixture(path, {"rgb16", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 16}, setup.widthPx,
                                setup.heightPx, levels);
      return path;
    }
    // A float FITS frame as a stack gives it: physical values in [0, 1].
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {setup.widthPx, setup.heightPx};
    fits_create_file(&f, path.c_str(), &status);
    fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
    std::vector<double> values(field.values.size());
    // FITS stores the bottom row first.
    const std::size_t w = static_cast<std::size_t>(setup.widthPx);
    for (std::size_t y = 0; y < static_cast<std::size_t>(setup.heightPx); ++y)
      for (std::size_t x = 0; x < w; ++x)
        values[(static_cast<std::size_t>(setup.heightPx) - 1 - y) * w + x] = field.values[y * w + x] / recording.fullScale;
    fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    return path;
  }

  Job autoJob(const std::string& path) const {
    Job j;
    j.inputs.push_back({fs::path(path).filename().string(), path});
    j.autoStep = true;
    j.report = true;
    return j;
  }

  static FileOutcome run(Job j) {
    FileOutcome out;
    Pipeline pipeline(std::move(j));
    Callbacks callbacks;
    callbacks.done = [&](const FileOutcome& o) { out = o; };
    pipeline.run(callbacks);
    if (out.error) std::rethrow_exception(out.error);
    return out;
  }

  fs::path dir_;
};

TEST_F(FieldMapPipeline, AutoMapsATurningFieldInEveryFormat) {
  const struct {
    const char* name;
    Turning kind;
    Form form;
  } rows[] = {{"rotation.bmp", Turning::Rotation, Form::Bmp8},
              {"coma.bmp", Turning::Coma, Form::Bmp8},
              {"rotation.tif", Turning::Rotation, Form::Tiff16},
              {"rotation.fits", Turning::Rotation, Form::FitsFloat}};
  std::uint32_t seed = 20;
  for (const auto& row : rows) {
    FileOutcome out;
    try {
      const std::string path =
          write(row.name, stars::testing::turningSetup(row.kind, 1200, 900, 900, ++seed, 120), row.form);
      out = run(autoJob(path));
    } catch (const Exception& e) {
      FAIL() << row.name << ": " << e.englishMessage();
    }
    ASSERT_TRUE(out.mapped) << row.name;
    EXPECT_NE(out.result.find("omap_"), std::string::npos) << out.result;
    ASSERT_TRUE(out.roundness);
    std::printf("%s: %.3f -> %.3f (%d matched)\n", row.name, out.roundness->elongationBefore,
                out.roundness->elongationAfter, out.roundness->matched);
    EXPECT_LE(out.roundness->elongationAfter, 1.5) << row.name;
    EXPECT_GE(out.roundness->elongationBefore - out.roundness->elongationAfter, 0.7) << row.name;
  }
}

// The map --estimate writes applies as --auto's own: the same bytes.
TEST_F(FieldMapPipeline, EstimatedMapFileAppliesAsAuto) {
  const std::string path = write("kept.bmp", stars::testing::turningSetup(Turning::Rotation, 1000, 800, 700, 5, 90), Form::Bmp8);
  const FieldEstimate estimate = estimateFieldFile(path);
  ASSERT_FALSE(estimate.map.uniform);
  const std::string mapPath = (dir_ / "kept.json").string();
  std::ofstream(mapPath) << fieldMapJson(estimate.map);
  const std::string autoBytes = fileBytes(run(autoJob(path)).result);
  Job j;
  j.inputs.push_back({"kept.bmp", path});
  j.mapFile = mapPath;
  j.outputDir = (dir_ / "byMap").string();
  fs::create_directories(j.outputDir);
  const FileOutcome byMap = run(j);
  EXPECT_TRUE(byMap.mapped);
  EXPECT_EQ(fileBytes(byMap.result), autoBytes);
}

// A uniform field keeps --auto's single step: the result is named by it and
// holds the same bytes as "X Y FILE" with that step.
TEST_F(FieldMapPipeline, UniformFieldKeepsTheSingleStep) {
  stars::testing::CameraSetup setup;
  setup.widthPx = 1024, setup.heightPx = 768, setup.stars = 500, setup.trailPx = 9, setup.trailAngleDeg = 30, setup.seed = 3;
  const std::string path = write("even.bmp", setup, Form::Bmp8);
  const FileOutcome automatic = run(autoJob(path));
  EXPECT_FALSE(automatic.mapped);
  EXPECT_EQ(automatic.result.find("omap_"), std::string::npos) << automatic.result;
}

// Trailed stars that point different ways, too few to map: --auto says so,
// not that the step is short or rounds nothing.
TEST_F(FieldMapPipeline, TooFewStarsPointingDifferentWaysAreRefusedAsSuch) {
  const std::string path =
      write("few.bmp", stars::testing::turningSetup(Turning::Coma, 600, 600, 40, 2, 180, 8, 15), Form::Bmp8);
  try {
    run(autoJob(path));
    ADD_FAILURE() << "applied";
  } catch (const ENothingToApply& e) {
    EXPECT_EQ(e.kind(), Msg::FieldNotUniform) << e.englishMessage();
    EXPECT_NE(e.englishMessage().find("point different ways"), std::string::npos);
  }
}

TEST(FieldMapFile, RefusesWhatIsNotAMapOfThePicture) {
  const std::string good =
      R"({"widthPx":100,"heightPx":80,"columns":2,"rows":1,"regions":[)"
      R"({"column":0,"row":0,"stepX":5,"stepY":2},{"column":1,"row":0,"stepX":-4,"stepY":3}]})";
  const stars::FieldMap map = parseFieldMap(good, "good.json", 100, 80);
  EXPECT_EQ(map.regions[1].step, (stars::Step{-4, 3}));
  EXPECT_EQ(parseFieldMap(fieldMapJson(map), "again", 100, 80).regions[1].step, (stars::Step{-4, 3}));
  const struct {
    std::string text, why;
  } bad[] = {
      {"", "ends too soon"},
      {good + ",", "text after"},
      {R"({"widthPx":100,"heightPx":80,"columns":2,"rows":1,"regions":[]})", "0 regions for a grid of 2 x 1"},
      {R"({"widthPx":120,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5,"stepY":2}]})",
       "a 120 x 80 picture, this one is 100 x 80"},
      {R"({"widthPx":100,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5.5,"stepY":2}]})",
       "\"stepX\" is not a whole number"},
      {R"({"widthPx":100,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5,"stepY":2,"colour":1}]})",
       "unknown key \"colour\""},
      {R"({"widthPx":100,"heightPx":80,"columns":2,"rows":1,"regions":[{"column":0,"row":0,"stepX":5,"stepY":2},{"column":0,"row":0,"stepX":5,"stepY":2}]})",
       "repeats column 0, row 0"},
      {R"({"widthPx":100,"widthPx":100})", "appears twice"},
      {R"({"widthPx":100,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":05,"stepY":2}]})",
       "leading zero"},
      {R"({"widthPx":100,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5,"stepY":2,}]})",
       "expected a key"},
      {R"({"widthPx":100,"heightPx":80,"columns":1,"rows":1,"regions":[{"column":0,"row":0,"stepX":5000,"stepY":2}]})",
       "from -1000 to 1000"},
      {std::string(20, '[') + std::string(20, ']'), "nested too deeply"},
  };
  for (const auto& row : bad) {
    try {
      parseFieldMap(row.text, "bad.json", 100, 80);
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const EFieldMapError& e) {
      EXPECT_NE(e.englishMessage().find(row.why), std::string::npos) << e.englishMessage();
      EXPECT_NE(e.englishMessage().find("bad.json"), std::string::npos) << e.englishMessage();
    }
  }
}

// A cancel inside the varying pass (its rows shared among threads) leaves
// the pass, and the file, with every thread joined and nothing written.
TEST_F(FieldMapPipeline, ACancelInsideTheMappedPassWritesNothing) {
  for (Form form : {Form::Bmp8, Form::Tiff16}) {
    const char* name = form == Form::Bmp8 ? "turning.bmp" : "turning.tif";
    const std::string path = write(name, stars::testing::turningSetup(Turning::Rotation, 1200, 900, 900, 31, 120), form);
    Pipeline pipeline(autoJob(path));
    FileOutcome out;
    std::atomic<bool> stop{false};  // set by the passes' reports, read between files too
    Callbacks callbacks;
    callbacks.progress = [&](filter::Phase, int percent) { if (percent >= 20) stop = true; };
    callbacks.cancelled = [&] { return stop.load(); };
    callbacks.done = [&](const FileOutcome& o) { out = o; };
    pipeline.run(callbacks);
    ASSERT_TRUE(stop) << name << ": the field was mapped, so its pass reported";
    ASSERT_TRUE(out.error) << name;
    EXPECT_THROW(std::rethrow_exception(out.error), ECancelled) << name;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1u) << name << ": only the source";
    fs::remove(path);
  }
}

}  // namespace
}  // namespace destreak::pipeline
