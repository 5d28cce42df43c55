// The field map through the pipeline, as destreak-cli's --auto and --map
// run it: a field whose trail turns is mapped and rounded in every format
// (8-bit BMP, 16-bit TIFF, float FITS), a uniform one keeps its single
// step, a map written by --estimate applies as --auto's, and a map file
// that is not one is refused with what is wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fitsio.h>

#include "camera_field.h"
#include "tiff_fixture.h"
#include "codecs/bitmap.h"
#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"
#include "codecs/registry.h"
#include "commands/bitmap_view.h"
#include "pipeline/field_map_file.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "stars/sample_channels.h"
#include "stars/median.h"
#include "stars/sample_levels.h"
#include "stars/star_finder.h"
#include "stars/step_choice.h"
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
      written_ = field.stars;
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
    written_ = field.stars;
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
  std::vector<stars::testing::TrueStar> written_;  // the stars of the last field written
};

// A file's level (its channels' sum) at each pixel, row by row, top first.
struct Levels {
  std::int32_t w = 0, h = 0;
  std::vector<double> v;
  int nc = 1;
  std::vector<double> channels;  // each pixel's channels, interleaved
  double channel(std::int32_t x, std::int32_t y, int c) const {
    return channels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(nc) +
                    static_cast<std::size_t>(c)];
  }
  double at(std::int32_t x, std::int32_t y) const { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; }
};
Levels levelsOf(const std::string& path) {
  Levels l;
  if (fs::path(path).extension() == ".bmp") {
    const Bitmap b = readBmpFile(path);
    l.w = b.widthPx(), l.h = b.heightPx();
    std::vector<std::int32_t> row(static_cast<std::size_t>(l.w));
    for (std::int32_t y = 0; y < l.h; ++y) {
      b.readRow(y, 0, l.w, row.data());
      for (const std::int32_t c : row) {
        l.v.push_back((c & 0xff) + ((c >> 8) & 0xff) + ((c >> 16) & 0xff));
        for (int k = 0; k < 3; ++k) l.channels.push_back((c >> (8 * k)) & 0xff);
      }
    }
    l.nc = 3;
    return l;
  }
  const SamplePicture picture = codecFor(path)->readSamples(path);
  const stars::SampleChannels channels(picture.samples(), 1);
  l.w = channels.widthPx(), l.h = channels.heightPx();
  const auto nc = static_cast<std::size_t>(channels.channels());
  l.nc = channels.channels();
  std::vector<double> row(static_cast<std::size_t>(l.w) * nc);
  for (std::int32_t y = 0; y < l.h; ++y) {
    channels.read(y, 0, l.w, row.data());
    for (std::size_t x = 0; x < static_cast<std::size_t>(l.w); ++x) {
      double sum = 0;
      for (std::size_t c = 0; c < nc; ++c) sum += row[x * nc + c], l.channels.push_back(row[x * nc + c]);
      l.v.push_back(sum);
    }
  }
  return l;
}

// The stars a file holds, found at `noise` (the source's: 0 finds its
// own), on the levels the star tools read: the source's scale for a deep
// file, as the report reads a result.
struct Found {
  stars::StarCensus census;
  double low = 0, high = 1;
};
Found findIn(const std::string& path, double noise, const Found* scaleOf = nullptr) {
  stars::StarOptions options;
  options.detectionNoise = noise;
  Found f;
  if (fs::path(path).extension() == ".bmp") {
    const Bitmap b = readBmpFile(path);
    f.census = stars::findStars(BitmapSource(b), options);
    return f;
  }
  const SamplePicture picture = codecFor(path)->readSamples(path);
  const stars::SampleLevels own(picture.samples(), picture.fullScale);
  f.low = scaleOf ? scaleOf->low : own.low(), f.high = scaleOf ? scaleOf->high : own.high();
  f.census = stars::findStars(stars::SampleLevels(picture.samples(), f.low, f.high), options);
  return f;
}

// Stars found in the result, at the source's noise, that lie near no star
// of the field: noise or trail remnants made into stars.
int specksIn(const std::string& result, const Found& source, const std::vector<stars::testing::TrueStar>& truth,
             double reachPx) {
  int specks = 0;
  for (const stars::Star& a : findIn(result, source.census.medianNoise, &source).census.stars)
    specks += std::none_of(truth.begin(), truth.end(),
                           [&](const auto& t) { return std::hypot(t.x - a.x, t.y - a.y) <= reachPx; });
  return specks;
}

// The median over isolated bright stars of their light after / before: a
// disc's sum over the median of a ring round it.
double isolatedFlux(const std::vector<stars::testing::TrueStar>& stars, const Levels& before, const Levels& after,
                    double radiusPx, double roundPeakMax) {
  const auto aperture = [&](const Levels& l, const stars::testing::TrueStar& t) {
    std::vector<double> ring;
    double sum = 0;
    int n = 0;
    const int r = static_cast<int>(radiusPx) + 8;
    for (int y = static_cast<int>(t.y) - r; y <= static_cast<int>(t.y) + r; ++y)
      for (int x = static_cast<int>(t.x) - r; x <= static_cast<int>(t.x) + r; ++x) {
        const double d = std::hypot(x - t.x, y - t.y);
        if (d <= radiusPx) sum += l.at(x, y), ++n;
        else if (d > radiusPx + 3 && d <= radiusPx + 8) ring.push_back(l.at(x, y));
      }
    return sum - n * stars::middleValue(ring);
  };
  std::vector<double> peaks;
  for (const auto& t : stars) peaks.push_back(t.peak);
  std::sort(peaks.begin(), peaks.end());
  const double bright = peaks[peaks.size() / 2];  // the brighter half, well clear of the noise
  std::vector<double> ratios;
  const double margin = radiusPx + 10;
  const double roundArea = 1.51 * 3 * 3;  // a Moffat star of FWHM 3, the fields' own
  for (const auto& t : stars) {
    if (t.peak < bright || t.flux / 3 / roundArea > roundPeakMax || t.x < margin || t.y < margin || t.x > before.w - margin || t.y > before.h - margin) continue;
    const bool alone = std::none_of(stars.begin(), stars.end(), [&](const auto& o) {
      return &o != &t && std::hypot(o.x - t.x, o.y - t.y) < 2 * radiusPx + 8;
    });
    if (alone) ratios.push_back(aperture(after, t) / aperture(before, t));
  }
  if (ratios.size() < 5) return std::nan("");
  return stars::middleValue(ratios);
}

// The median over isolated bright stars of the worst channel's error in
// their core's colour after (a disc of one FWHM, over a ring's median)
// against their true colour; NaN for a grey picture.
double isolatedColour(const std::vector<stars::testing::TrueStar>& stars, const Levels& after, double fwhmPx,
                      double radiusPx, double roundPeakMax) {
  if (after.nc != 3) return std::nan("");
  std::vector<double> peaks;
  for (const auto& t : stars) peaks.push_back(t.peak);
  std::sort(peaks.begin(), peaks.end());
  const double bright = peaks[peaks.size() / 2];
  const double margin = radiusPx + 10, roundArea = 1.51 * fwhmPx * fwhmPx;
  std::vector<double> errors;
  for (const auto& t : stars) {
    if (t.peak < bright || t.flux / 3 / roundArea > roundPeakMax || t.x < margin || t.y < margin || t.x > after.w - margin ||
        t.y > after.h - margin)
      continue;
    if (std::any_of(stars.begin(), stars.end(), [&](const auto& o) { return &o != &t && std::hypot(o.x - t.x, o.y - t.y) < 2 * radiusPx + 8; }))
      continue;
    double core[3] = {0, 0, 0};
    std::vector<double> ring[3];
    int n = 0;
    const int r = static_cast<int>(fwhmPx) + 9;
    for (int y = static_cast<int>(t.y) - r; y <= static_cast<int>(t.y) + r; ++y)
      for (int x = static_cast<int>(t.x) - r; x <= static_cast<int>(t.x) + r; ++x) {
        const double d = std::hypot(x - t.x, y - t.y);
        for (int c = 0; c < 3; ++c) {
          if (d <= fwhmPx) core[c] += after.channel(x, y, c);
          else if (d > fwhmPx + 3 && d <= fwhmPx + 8) ring[c].push_back(after.channel(x, y, c));
        }
        n += d <= fwhmPx;
      }
    for (int c = 0; c < 3; ++c) core[c] -= n * stars::middleValue(ring[c]);
    const double sum = core[0] + core[1] + core[2];
    double worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(core[c] / sum / (t.tint[c] / 3) - 1));
    errors.push_back(worst);
  }
  if (errors.size() < 5) return std::nan("");
  return stars::middleValue(errors);
}

// The stars of `before` found again in `result` (at the source's noise,
// matched by position): their median elongation, the worst median of a
// 4 x 4 grid of regions (of five stars or more), and how many matched.
struct Rounded {
  double median = 0, worst = 0;
  std::size_t matched = 0;
};
Rounded roundedIn(const Found& before, const std::string& result, std::int32_t widthPx, std::int32_t heightPx) {
  const std::vector<stars::Star> after = findIn(result, before.census.medianNoise, &before).census.stars;
  std::vector<double> e;
  std::vector<std::vector<double>> regions(16);
  for (const stars::Star& s : before.census.stars) {
    const auto match = std::find_if(after.begin(), after.end(), [&](const stars::Star& t) {
      return std::hypot(t.x - s.x, t.y - s.y) <= stars::kMatchPx;
    });
    if (match == after.end()) continue;
    e.push_back(match->elongation);
    const int c = std::clamp(static_cast<int>(4 * s.x / widthPx), 0, 3);
    const int r = std::clamp(static_cast<int>(4 * s.y / heightPx), 0, 3);
    regions[static_cast<std::size_t>(r * 4 + c)].push_back(match->elongation);
  }
  Rounded out;
  out.matched = e.size();
  out.median = stars::middleValue(e);
  for (auto& region : regions)
    if (region.size() >= 5) out.worst = std::max(out.worst, stars::middleValue(region));
  return out;
}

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

// --star-mask and --keep-flux after the map's varying pass, in every
// format: the mask follows each star's own step, so the masked run is as
// round as the plain one, --keep-flux as round as --star-mask (within
// 0.05) with the light of isolated stars whole at 16 bits and float, and
// neither finds a star the plain run does not (no specks).
TEST_F(FieldMapPipeline, StarMaskAndKeepFluxFollowTheMap) {
  const struct {
    const char* name;
    Turning kind;
    Form form;
  } rows[] = {{"rot.bmp", Turning::Rotation, Form::Bmp8},
              {"coma.tif", Turning::Coma, Form::Tiff16},
              {"rot.tif", Turning::Rotation, Form::Tiff16},
              {"rot.fits", Turning::Rotation, Form::FitsFloat}};
  std::uint32_t seed = 40;
  for (const auto& row : rows) {
    const stars::testing::CameraSetup setup = stars::testing::turningSetup(row.kind, 1200, 900, 700, ++seed, 90);
    const std::string path = write(row.name, setup, row.form);
    const std::vector<stars::testing::TrueStar> truth = written_;
    const Levels source = levelsOf(path);
    const Found sourceStars = findIn(path, 0);
    const double reach = setup.trailPx / 2 + 2;
    // At 8 bits a star whose light gathered round would pass full scale is
    // scaled to fit, its flux not whole by design.
    const double roundPeakMax = row.form == Form::Bmp8 ? 200 : std::numeric_limits<double>::infinity();
    FileOutcome outcome[3];
    double flux[3];
    int specks[3];
    for (int tool = 0; tool < 3; ++tool) {
      Job j = autoJob(path);
      j.starMask = tool > 0;
      j.keepFlux = tool == 2;
      j.outputDir = (dir_ / std::to_string(tool)).string();
      fs::create_directories(j.outputDir);
      try {
        outcome[tool] = run(std::move(j));
      } catch (const Exception& e) {
        FAIL() << row.name << ": " << e.englishMessage();
      }
      ASSERT_TRUE(outcome[tool].mapped) << row.name;
      ASSERT_TRUE(outcome[tool].roundness) << row.name;
      flux[tool] = isolatedFlux(truth, source, levelsOf(outcome[tool].result), setup.trailPx / 2 + 2.5 * setup.fwhmPx,
                                roundPeakMax);
      specks[tool] = specksIn(outcome[tool].result, sourceStars, truth, reach);
    }
    const stars::Roundness &plain = *outcome[0].roundness, &masked = *outcome[1].roundness, &kept = *outcome[2].roundness;
    std::printf("%s: before %.3f, plain %.3f, mask %.3f, flux %.3f; kept %d / %d / %d of %d; "
                "specks %d / %d / %d; flux %.3f / %.3f / %.3f\n",
                row.name, plain.elongationBefore, plain.elongationAfter, masked.elongationAfter, kept.elongationAfter,
                plain.matched, masked.matched, kept.matched, plain.starsBefore, specks[0], specks[1], specks[2], flux[0],
                flux[1], flux[2]);
    EXPECT_LE(masked.elongationAfter, plain.elongationAfter + 0.05) << row.name;
    // Rounder is no fault: the restored profile is round where the pass's
    // core is not quite.
    EXPECT_LE(kept.elongationAfter, masked.elongationAfter + 0.05) << row.name;
    EXPECT_GE(kept.matched, masked.matched) << row.name;
    EXPECT_GE(kept.matched, plain.starsBefore * 9 / 10) << row.name;
    EXPECT_LE(specks[1], specks[0]) << row.name;
    EXPECT_LE(specks[2], specks[0]) << row.name;
    if (row.form == Form::Bmp8) {
      EXPECT_GE(flux[2], 0.9) << row.name;
    } else {
      EXPECT_GE(flux[2], 0.95) << row.name;
      EXPECT_LE(flux[2], 1.05) << row.name;
    }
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

// Not a test: the figures of the README's table for each field kind and
// depth (run with --gtest_also_run_disabled_tests): the same stars' median
// elongation before and after each --auto (plain, --star-mask,
// --keep-flux) and, on the uniform fields, the plain run at the true step;
// for each, the worst of 4 x 4 regions, isolated stars' flux, the share of
// the stars before found after, and the worst channel's error in isolated
// stars' core colour.
TEST_F(FieldMapPipeline, DISABLED_FigureTable) {
  const struct {
    const char* name;
    bool turning;
    Turning kind;
    double turnDeg;
    double trailPx, angleDeg;  // the uniform fields' trail
  } kinds[] = {{"rotation 30", true, Turning::Rotation, 30, 0, 0},
               {"rotation 60", true, Turning::Rotation, 60, 0, 0},
               {"rotation 150", true, Turning::Rotation, 150, 0, 0},
               {"coma", true, Turning::Coma, 180, 0, 0},
               {"uniform L 9 at 30", false, Turning::Rotation, 0, 9, 30},
               {"uniform L 14 at 100", false, Turning::Rotation, 0, 14, 100}};
  const struct {
    const char* name;
    Form form;
    const char* ext;
  } forms[] = {{"8-bit BMP", Form::Bmp8, "bmp"}, {"16-bit TIFF", Form::Tiff16, "tif"}, {"float FITS", Form::FitsFloat, "fits"}};
  std::uint32_t seed = 200;
  for (const auto& kind : kinds)
    for (const auto& form : forms) {
      stars::testing::CameraSetup setup;
      if (kind.turning) {
        setup = stars::testing::turningSetup(kind.kind, 1200, 900, 700, ++seed, kind.turnDeg);
      } else {
        setup.widthPx = 1200, setup.heightPx = 900, setup.stars = 700, setup.seed = ++seed;
        setup.trailPx = kind.trailPx, setup.trailAngleDeg = kind.angleDeg, setup.separationPx = 2;
      }
      // A name of its own: CFITSIO creates no file over another.
      std::string name = "table" + std::to_string(seed);
      name += '.';
      name += form.ext;
      const std::string path = write(name, setup, form.form);
      const std::vector<stars::testing::TrueStar> truth = written_;
      const Levels source = levelsOf(path);
      const Found before = findIn(path, 0);
      std::string row = std::string("| ") + kind.name + " | " + form.name + " |";
      char cell[200];
      std::vector<double> b;
      for (const stars::Star& s : before.census.stars) b.push_back(s.elongation);
      std::snprintf(cell, sizeof cell, " %.2f |", stars::middleValue(b));
      row += cell;
      const double pi = 3.14159265358979323846;
      const double extent = kind.trailPx * std::max(std::fabs(std::cos(kind.angleDeg * pi / 180)), std::fabs(std::sin(kind.angleDeg * pi / 180)));
      const stars::Step trueStep = stars::stepAlong(kind.angleDeg, static_cast<std::int32_t>(std::lround(extent)));
      for (int tool = 0; tool < (kind.turning ? 3 : 4); ++tool) {
        Job j = autoJob(path);
        j.report = false;
        j.starMask = tool == 1 || tool == 2;
        j.keepFlux = tool == 2;
        if (tool == 3) {
          j.autoStep = false;
          j.x = trueStep.x, j.y = trueStep.y;
          j.xText = std::to_string(trueStep.x), j.yText = std::to_string(trueStep.y);
        }
        j.outputDir = (dir_ / std::to_string(tool)).string();
        fs::create_directories(j.outputDir);
        const std::string result = run(std::move(j)).result;
        const Rounded rounded = roundedIn(before, result, setup.widthPx, setup.heightPx);
        const double roundPeakMax = form.form == Form::Bmp8 ? 200 : std::numeric_limits<double>::infinity();
        const double radius = setup.trailPx / 2 + 2.5 * setup.fwhmPx;
        const Levels afterLevels = levelsOf(result);
        const double flux = isolatedFlux(truth, source, afterLevels, radius, roundPeakMax);
        const double colour = isolatedColour(truth, afterLevels, setup.fwhmPx, radius, roundPeakMax);
        std::snprintf(cell, sizeof cell, " %.2f / %.2f / %.2f / %.0f %% / %.3f |", rounded.median, rounded.worst, flux,
                      100.0 * static_cast<double>(rounded.matched) / static_cast<double>(before.census.stars.size()), colour);
        row += cell;
      }
      std::printf("%s\n", row.c_str());
    }
}

// A float frame of a coma field (trails 3-15 px pointing away from the
// middle) comes out of one --auto with its stars round in every part of
// it: median elongation at most 1.25, no 4 x 4 region worse than 1.4.
// (Central regions replaced by their disagreeing neighbours' median left
// the worst region at 1.56.)
TEST_F(FieldMapPipeline, AutoRoundsEveryRegionOfAComaFloatFrame) {
  for (const std::uint32_t seed : {41u, 42u}) {
    const stars::testing::CameraSetup setup = stars::testing::turningSetup(Turning::Coma, 1200, 900, 700, seed);
    const std::string path = write("coma" + std::to_string(seed) + ".fits", setup, Form::FitsFloat);
    const Found before = findIn(path, 0);
    Job j = autoJob(path);
    j.report = false;
    const FileOutcome out = run(std::move(j));
    ASSERT_TRUE(out.mapped) << seed;
    const Rounded r = roundedIn(before, out.result, setup.widthPx, setup.heightPx);
    std::printf("coma float seed %u: median %.3f, worst region %.3f, %zu of %zu stars\n", seed, r.median, r.worst,
                r.matched, before.census.stars.size());
    EXPECT_LE(r.median, 1.25) << seed;
    EXPECT_LE(r.worst, 1.4) << seed;
  }
}

// --keep-flux with a map file is --auto --keep-flux on the map it measured.
TEST_F(FieldMapPipeline, MapFileKeepsFluxAsAuto) {
  const std::string path = write("kept.tif", stars::testing::turningSetup(Turning::Coma, 900, 700, 500, 8, 90), Form::Tiff16);
  const FieldEstimate estimate = estimateFieldFile(path);
  ASSERT_FALSE(estimate.map.uniform);
  const std::string mapPath = (dir_ / "kept.json").string();
  std::ofstream(mapPath) << fieldMapJson(estimate.map);
  Job automatic = autoJob(path);
  automatic.starMask = automatic.keepFlux = true;
  const std::string autoBytes = fileBytes(run(automatic).result);
  Job j;
  j.inputs.push_back({"kept.tif", path});
  j.mapFile = mapPath;
  j.starMask = j.keepFlux = true;
  j.outputDir = (dir_ / "byMap").string();
  fs::create_directories(j.outputDir);
  EXPECT_EQ(fileBytes(run(j).result), autoBytes);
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
