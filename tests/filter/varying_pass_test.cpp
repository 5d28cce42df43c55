// The varying-step pass against its transcription on small random pictures
// and grids, and a grid of one step against the single-step passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filter/deep_reference_pass.h"
#include "filter/step_grid.h"
#include "filter/varying_pass.h"
#include "filter/varying_reference_pass.h"
#include "test_pictures.h"

namespace destreak::filter {
namespace {

using testing::MemoryPicture;

const ProgressFn kQuiet = [](Phase, int) {};

// Steps of every kind: short ones (left alone), long, negative, steep.
StepGrid randomGrid(std::int32_t w, std::int32_t h, std::mt19937& random) {
  const std::int32_t columns = 1 + static_cast<std::int32_t>(random() % 4), rows = 1 + static_cast<std::int32_t>(random() % 4);
  std::vector<GridStep> steps;
  for (std::int32_t i = 0; i < columns * rows; ++i) {
    steps.push_back({static_cast<std::int32_t>(random() % 19) - 9, static_cast<std::int32_t>(random() % 19) - 9});
  }
  return StepGrid(w, h, columns, rows, std::move(steps));
}

// Few distinct levels so that ties decide, and a few words with a high byte.
MemoryPicture randomColours(std::int32_t w, std::int32_t h, std::mt19937& random) {
  std::vector<ColourWord> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (ColourWord& p : px) p = random() % 16 == 0 ? static_cast<ColourWord>(random()) : testing::rgb(random() % 3 * 40, 20, random() % 2 * 90);
  return MemoryPicture(w, h, std::move(px));
}

TEST(VaryingPass, ColourEngineEqualsTranscription) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 60; ++trial) {
    const std::int32_t w = 1 + static_cast<std::int32_t>(random() % 40), h = 1 + static_cast<std::int32_t>(random() % 40);
    const MemoryPicture start = randomColours(w, h, random);
    const StepGrid grid = randomGrid(w, h, random);
    MemoryPicture fast(start), literal(start);
    varyingDarkestPass(fast, grid, kQuiet, 1 + trial % 4);  // any thread count, the same pixels
    reference::varyingDarkestPass(start, literal, grid);
    ASSERT_EQ(fast, literal) << "trial " << trial << ", " << w << " x " << h;
  }
}

struct DeepCase {
  SampleType type;
  std::int32_t channels, levelChannels;
  bool planar, bottomUp, blank;
};

// A deep picture of random samples in its own storage, with its layout.
struct Deep {
  SampleLayout layout;
  std::vector<unsigned char> bytes;
  std::ptrdiff_t origin = 0;
  ConstSamples view() const { return {layout, bytes.data() + origin}; }
  Samples view() { return {layout, bytes.data() + origin}; }
};

Deep randomDeep(const DeepCase& c, std::int32_t w, std::int32_t h, std::mt19937& random) {
  Deep p;
  SampleLayout& l = p.layout;
  l.type = c.type, l.widthPx = w, l.heightPx = h, l.channels = c.channels, l.levelChannels = c.levelChannels;
  l.scale = c.type == SampleType::Int16 ? -1.5 : 1, l.zero = 32768;
  l.hasBlank = c.blank, l.blank = 7;
  if (c.planar) {
    l.pixelStride = 1, l.rowStride = w, l.planeStride = std::ptrdiff_t{w} * h;
  } else {
    l.pixelStride = c.channels, l.rowStride = std::ptrdiff_t{w} * c.channels, l.planeStride = 1;
  }
  const std::size_t bytes = sampleBytes(c.type);
  if (c.bottomUp) {
    p.origin = (std::ptrdiff_t{h} - 1) * l.rowStride * static_cast<std::ptrdiff_t>(bytes);
    l.rowStride = -l.rowStride;
  }
  p.bytes.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c.channels) * bytes);
  const double values[] = {0, 1, 7, 3, 250, std::numeric_limits<double>::quiet_NaN(), -2};
  for (std::size_t i = 0; i < p.bytes.size() / bytes; ++i) {
    double v = values[random() % 7];
    if (c.type != SampleType::Float32 && std::isnan(v)) v = 7;
    if (c.type == SampleType::UInt16 || c.type == SampleType::UInt8) v = std::fabs(v);
    unsigned char* at = p.bytes.data() + i * bytes;
    switch (c.type) {
      case SampleType::UInt8: *at = static_cast<unsigned char>(v); break;
      case SampleType::UInt16: { const auto s = static_cast<std::uint16_t>(v); std::memcpy(at, &s, 2); break; }
      case SampleType::Int16: { const auto s = static_cast<std::int16_t>(v); std::memcpy(at, &s, 2); break; }
      case SampleType::Float32: { const auto s = static_cast<float>(v); std::memcpy(at, &s, 4); break; }
      default: break;
    }
  }
  return p;
}

class VaryingDeepPass : public ::testing::TestWithParam<DeepCase> {};

TEST_P(VaryingDeepPass, EngineEqualsTranscription) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 30; ++trial) {
    const std::int32_t w = 1 + static_cast<std::int32_t>(random() % 30), h = 1 + static_cast<std::int32_t>(random() % 30);
    const Deep start = randomDeep(GetParam(), w, h, random);
    const StepGrid grid = randomGrid(w, h, random);
    Deep fast = start, literal = start;
    deepVaryingDarkestPass(start.view(), fast.view(), grid, kQuiet, 1 + trial % 4);
    reference::deepVaryingDarkestPass(start.view(), literal.view(), grid);
    ASSERT_EQ(fast.bytes, literal.bytes) << "trial " << trial << ", " << w << " x " << h;
  }
}

// A grid whose every region holds one step is the single-step pass, byte
// for byte, whatever the grid's shape: the blend of equal axes is the axis.
TEST_P(VaryingDeepPass, OneStepEverywhereIsTheSingleStepPass) {
  std::mt19937 random(5);
  for (const GridStep step : {GridStep{5, 3}, GridStep{2, 0}, GridStep{-7, 4}, GridStep{1, 9}, GridStep{12, 12}}) {
    const Deep start = randomDeep(GetParam(), 37, 29, random);
    const StepGrid grid(37, 29, 3, 2, std::vector<GridStep>(6, step));
    Deep varying = start, single = start;
    deepVaryingDarkestPass(start.view(), varying.view(), grid, kQuiet);
    reference::deepDarkestPass(start.view(), single.view(), step.x, step.y);
    ASSERT_EQ(varying.bytes, single.bytes) << step.x << ", " << step.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VaryingDeepPass,
                         ::testing::Values(DeepCase{SampleType::UInt8, 3, 3, false, false, false},
                                           DeepCase{SampleType::UInt16, 4, 3, true, false, false},
                                           DeepCase{SampleType::Int16, 1, 1, false, true, true},
                                           DeepCase{SampleType::Float32, 3, 3, false, true, false}));

TEST(VaryingPass, ColourOneStepEverywhereIsTheSingleStepPass) {
  std::mt19937 random(3);
  for (const GridStep step : {GridStep{5, 3}, GridStep{-6, 2}, GridStep{0, 8}}) {
    const MemoryPicture start = randomColours(41, 23, random);
    MemoryPicture varying(start);
    varyingDarkestPass(varying, StepGrid(41, 23, 2, 3, std::vector<GridStep>(6, step)), kQuiet);
    const testing::Outcome single = testing::applyBoth(start, step.x, step.y, 1);
    ASSERT_EQ(varying, single.picture) << step.x << ", " << step.y;
  }
}

// Between two regions the step turns a little at a time: neighbouring
// pixels never differ by more than a rounding, so no border shows.
TEST(StepGrid, BlendTurnsSmoothlyAcrossRegions) {
  const StepGrid grid(400, 100, 4, 1, {{10, 0}, {7, 7}, {0, 10}, {-7, 7}});
  for (std::int32_t x = 1; x < 400; ++x) {
    const GridStep a = grid.stepAt(x - 1, 50), b = grid.stepAt(x, 50);
    ASSERT_LE(std::abs(a.x - b.x) + std::abs(a.y - b.y), 2) << x;
  }
  EXPECT_EQ(grid.stepAt(50, 50), (GridStep{10, 0}));
  EXPECT_EQ(grid.stepAt(350, 10), (GridStep{-7, 7}));
  // Halfway between (10, 0) and (7, 7): 22.5 degrees, not the vectors' mean.
  const GridStep mid = grid.stepAt(100, 50);
  EXPECT_NEAR(std::atan2(mid.y, mid.x) * 180 / 3.14159265358979, 22.5, 6);
  // Two axes that differ only by sign blend as one axis, never as (0, 0).
  EXPECT_EQ(StepGrid(10, 10, 2, 1, {{6, 1}, {-6, -1}}).stepAt(5, 5), (GridStep{6, 1}));
}

}  // namespace
}  // namespace destreak::filter
