// The star tools on a linear frame at its own depth (typed samples, as the
// TIFF, PNG and FITS codecs hold them): a camera-like field whose noise is
// below 1/255 of full scale, which an 8-bit reading rounds away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera_field.h"
#include "filter/deep_passes.h"
#include "stars/level_image.h"
#include "stars/sample_channels.h"
#include "stars/sample_levels.h"
#include "stars/star_sample.h"
#include "stars/step_choice.h"
#include "stars/trail_estimate.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A deep field held as one of the codecs' sample types.
struct HeldField {
  std::vector<std::byte> bytes;
  ConstSamples samples;
  double fullScale = 0;
};

template <class T>
HeldField hold(const testing::DeepCameraField& f, SampleType type, double scale, double zero,
               double unitsPerValue = 1) {
  HeldField h;
  h.bytes.resize(f.values.size() * sizeof(T));
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    const T v = static_cast<T>((f.values[i] / unitsPerValue - zero) / scale);
    std::memcpy(h.bytes.data() + i * sizeof(T), &v, sizeof v);
  }
  SampleLayout& l = h.samples.layout;
  l.type = type;
  l.widthPx = f.widthPx;
  l.heightPx = f.heightPx;
  l.channels = l.levelChannels = f.channels;
  l.pixelStride = f.channels;
  l.rowStride = static_cast<std::ptrdiff_t>(f.widthPx) * f.channels;
  l.planeStride = 1;
  l.scale = scale;
  l.zero = zero;
  h.samples.origin = h.bytes.data();
  return h;
}

struct DeepCase {
  std::string name;
  int channels;
  SampleType type;
};

HeldField holdAs(const DeepCase& c, const testing::DeepCameraField& f) {
  switch (c.type) {
    case SampleType::UInt16: {
      HeldField h = hold<std::uint16_t>(f, c.type, 1, 0);
      h.fullScale = 65535;
      return h;
    }
    case SampleType::Int16: {  // FITS's unsigned 16 bits: BZERO 32768
      HeldField h = hold<std::int16_t>(f, c.type, 1, 32768);
      h.fullScale = 65535;
      return h;
    }
    default:  // float, scaled to 0 .. 1 as stacking programs write it; no full scale
      return hold<float>(f, c.type, 1, 0, 65535);
  }
}

class DeepField : public ::testing::TestWithParam<DeepCase> {};

testing::CameraSetup trailedSetup() {
  testing::CameraSetup setup;
  setup.widthPx = setup.heightPx = 768;
  setup.stars = 180;
  setup.trailPx = 10;
  setup.trailAngleDeg = 25;
  setup.fwhmPx = 2.5;
  setup.seed = 7;
  return setup;
}

// The trailed field recorded in the case's form.
HeldField trailedField(const DeepCase& dc, const testing::CameraSetup& setup) {
  testing::DeepRecording rec;
  rec.channels = dc.channels;
  rec.whole = dc.type != SampleType::Float32;
  return holdAs(dc, testing::makeDeepCameraField(setup, rec));
}

// The measured step is the true one, the noise is measured rather than
// rounded away, --auto's trials at depth find a step that rounds the stars,
// and the deep pass along the true step makes them rounder.
TEST_P(DeepField, MeasuresTheTrailAtItsOwnDepth) {
  const DeepCase& dc = GetParam();
  const testing::CameraSetup setup = trailedSetup();
  const HeldField held = trailedField(dc, setup);
  const SampleLevels levels(held.samples, held.fullScale);

  const StarSample sample = sampleStars(levels);
  // The sky's noise (about 48 units of 65535 a channel) in level steps: an
  // 8-bit reading would leave it under one step, floored to kMinNoise.
  const double unitsPerStep = dc.channels * (levels.high() - levels.low()) / (kDeepLevelCount - 1);
  const double unitScale = dc.type == SampleType::Float32 ? 65535 : 1;
  const double noiseUnits = sample.census.medianNoise * unitsPerStep * unitScale / std::sqrt(dc.channels);
  EXPECT_GT(noiseUnits, 30);
  EXPECT_LT(noiseUnits, 70);

  const TrailEstimate e = estimateTrail(levels, sample.census.stars);
  const double want = setup.trailPx * std::cos(setup.trailAngleDeg * kPi / 180);
  const Step trueStep = stepAlong(setup.trailAngleDeg, static_cast<std::int32_t>(std::lround(want)));
  EXPECT_LE(std::abs(std::max(std::abs(e.step.x), std::abs(e.step.y)) - std::lround(want)), 1)
      << "step (" << e.step.x << ", " << e.step.y << ") against (" << trueStep.x << ", " << trueStep.y << ")";
  EXPECT_NEAR(e.angleDeg, setup.trailAngleDeg, 1.5);

  const auto quiet = [](filter::Phase, int) {};
  const StepChoice choice = chooseStep(levels, e, sample.cores,
                                       [&](const ConstSamples& in, const Samples& out, Step step) {
                                         filter::deepDarkestPass(in, out, step.x, step.y, quiet, filter::EngineOptions{1});
                                       });
  EXPECT_TRUE(choice.rounder);
  EXPECT_LE(std::abs(std::max(std::abs(choice.step.x), std::abs(choice.step.y)) - std::lround(want)), 2);

  // --report's figures: the same stars after the pass, on the range before.
  const StarCensus before = findStars(levels);
  std::vector<std::byte> result(held.bytes.size());
  Samples out{held.samples.layout, result.data()};
  filter::deepDarkestPass(held.samples, out, trueStep.x, trueStep.y, quiet);
  const Roundness r = compareRoundness(before, SampleLevels(out, levels.low(), levels.high()));
  EXPECT_GE(r.matched, 40);
  EXPECT_LT(r.elongationAfter, 0.8 * r.elongationBefore) << r.elongationBefore << " -> " << r.elongationAfter;
}

INSTANTIATE_TEST_SUITE_P(Forms, DeepField,
                         ::testing::Values(DeepCase{"RGB16", 3, SampleType::UInt16},
                                           DeepCase{"Grey16", 1, SampleType::UInt16},
                                           DeepCase{"GreyFitsInt16", 1, SampleType::Int16},
                                           DeepCase{"RGBFloat", 3, SampleType::Float32}),
                         [](const auto& info) { return info.param.name; });

// A star's light summed over the channels in a disc round its centre, less
// the median of a ring outside it: aperture photometry on the physical values.
double apertureFlux(const SampleChannels& p, double cx, double cy, double radius) {
  double sum = 0;
  int n = 0;
  std::vector<double> ring, px(3);
  const int r = static_cast<int>(radius) + 9;
  for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; ++y)
    for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; ++x) {
      if (x < 0 || y < 0 || x >= p.widthPx() || y >= p.heightPx()) continue;
      p.read(y, x, 1, px.data());
      const double level = p.channels() == 1 ? px[0] : px[0] + px[1] + px[2];
      const double d = std::hypot(x - cx, y - cy);
      if (d <= radius) sum += level, ++n;
      else if (d > radius + 3 && d <= radius + 8) ring.push_back(level);
    }
  std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2), ring.end());
  return sum - n * ring[ring.size() / 2];
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// --star-mask and --keep-flux as stages after the deep pass: outside the
// mask every sample keeps its bytes; with the flux kept the stars' aperture
// flux stays (median ratio near 1), where the mask alone loses a good part.
TEST_P(DeepField, MaskAndFluxStagesOnTheSamples) {
  const DeepCase& dc = GetParam();
  const testing::CameraSetup setup = trailedSetup();
  const HeldField held = trailedField(dc, setup);
  const SampleLevels levels(held.samples, held.fullScale);
  StarOptions options;
  options.keepFootprints = true;
  const StarCensus census = findStars(levels, options);
  const Step step{8, 4};
  const StarMask mask = makeStarMask(levels.widthPx(), levels.heightPx(), census.footprints, step, wingMarginPx(census.stars));
  const FluxKeeper keeper(SampleChannels(held.samples, levels.high()), mask, census.footprints, restoredSigmaPx(census.stars));
  const auto quiet = [](filter::Phase, int) {};

  std::vector<double> ratio[2];
  for (const bool keepFlux : {false, true}) {
    std::vector<std::byte> result(held.bytes.size());
    const Samples out{held.samples.layout, result.data()};
    filter::deepDarkestPass(held.samples, out, step.x, step.y, quiet);
    keepOutsideMask(held.samples, out, mask);
    SampleChannels after(out, levels.high());
    keeper.restore(after, keepFlux);

    const std::size_t pixelBytes = held.bytes.size() / (static_cast<std::size_t>(levels.widthPx()) * static_cast<std::size_t>(levels.heightPx()));
    std::int64_t outsideChanged = 0;
    for (std::int32_t y = 0; y < levels.heightPx(); ++y)
      for (std::int32_t x = 0; x < levels.widthPx(); ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(levels.widthPx()) + static_cast<std::size_t>(x)) * pixelBytes;
        if (!mask.at(x, y) && std::memcmp(result.data() + at, held.bytes.data() + at, pixelBytes) != 0) ++outsideChanged;
      }
    EXPECT_EQ(outsideChanged, 0);

    const SampleChannels before(held.samples, levels.high());
    for (const Star& s : census.stars) {
      const double radius = 2 * setup.fwhmPx + 6;
      const double b = apertureFlux(before, s.x, s.y, radius);
      if (b > 0) ratio[keepFlux].push_back(apertureFlux(after, s.x, s.y, radius) / b);
    }
  }
  ASSERT_GE(ratio[1].size(), 40u);
  EXPECT_LT(medianOf(ratio[0]), 0.9);
  // As for 8 bits at least 95 %; the piece's flux, put back over the
  // mask, may reach a little past the aperture's.
  EXPECT_GE(medianOf(ratio[1]), 0.95);
  EXPECT_LE(medianOf(ratio[1]), 1.10);
}

// Saturation at the file's own full scale (250/255 of it, as for 8 bits),
// and a NaN or BLANK sample: flagged like a clipped pixel, so no star holds
// it. Levels are not rounded to the scale's steps.
TEST(SampleLevels, FlagsSaturatedAndUnreadablePixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::uint16_t grey[5] = {0, 64000, 64300, 65535, 7};
  SampleLayout gl{SampleType::UInt16, 5, 1, 1, 1, 1, 5, 0, 1, 0};
  gl.hasBlank = true;
  gl.blank = 7;
  const ConstSamples g{gl, grey};
  float levels[5];
  std::uint8_t flags[5];
  SampleLevels(g, 65535).readLevels(0, 0, 5, levels, flags, 250);
  EXPECT_EQ(levels[0], 0);
  EXPECT_NEAR(levels[1], 64000.0 / 65535 * (kDeepLevelCount - 1), 1e-2);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], kSaturatedFlag);
  EXPECT_NEAR(levels[3], kDeepLevelCount - 1, 1e-2);
  EXPECT_EQ(flags[3], kSaturatedFlag);
  EXPECT_EQ(levels[4], 0);
  EXPECT_EQ(flags[4], kSaturatedFlag);
  EXPECT_EQ(SampleLevels(g, 65535).pixel(4, 0), -1);

  const float rgb[6] = {0.1f, 0.2f, nan, 0.3f, 0.3f, 0.3f};
  ConstSamples c{{SampleType::Float32, 2, 1, 3, 3, 3, 6, 1, 1, 0}, rgb};
  const SampleLevels levels3(c, 0);  // a float picture's own range: 0.1 .. 0.3
  levels3.readLevels(0, 0, 2, levels, flags, 250);
  EXPECT_EQ(flags[0], kSaturatedFlag);
  EXPECT_NEAR(levels[1], (0.9 - 0.3) / 0.6 * (kDeepLevelCount - 1), 1e-2);
  EXPECT_EQ(levels3.pixel(0, 0), -1);

  // A float picture with a full scale (FITS DATAMAX) saturates there.
  const float grey3[3] = {0.1f, 0.5f, 0.9f};
  const ConstSamples f{{SampleType::Float32, 3, 1, 1, 1, 1, 3, 0, 1, 0}, grey3};
  SampleLevels(f, 0.8).readLevels(0, 0, 3, levels, flags, 250);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], kSaturatedFlag);
  EXPECT_NEAR(levels[1], (0.5 - 0.1) / 0.7 * (kDeepLevelCount - 1), 1e-1);
}

}  // namespace
}  // namespace destreak::stars
