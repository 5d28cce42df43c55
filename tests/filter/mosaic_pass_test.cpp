// The raw colour frame's pass: each 2 x 2 phase filtered as a picture of
// its own along the halved step, against the deep transcription run on
// each phase copied out; on a camera-like mosaic whose colours differ, so
// that a pixel taking another phase's value shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "camera_field.h"
#include "filter/deep_reference_pass.h"
#include "filter/mosaic_passes.h"
#include "platform/errors.h"

namespace destreak::filter {
namespace {

TEST(MosaicPass, PhaseStepHalvesRoundingAwayFromZero) {
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {0, 0}, {1, 1}, {-1, -1}, {2, 1}, {3, 2}, {-3, -2}, {4, 2}, {5, 3}, {-5, -3}, {-6, -3},
      {kMax, 1 << 30}, {kMin, -(1 << 30)}};
  for (const auto& [full, half] : cases) EXPECT_EQ(phaseStep(full), half) << full;
}

// A 16-bit raw RGGB frame of a camera-like field: each cell the field's
// value times its colour's sky balance (B / R = 2.5), stored bottom row
// first when `bottomUp`, as FITS stores it.
struct Mosaic {
  SampleLayout layout;
  std::vector<std::uint16_t> samples;
  std::ptrdiff_t origin = 0;

  ConstSamples view() const { return {layout, samples.data() + origin}; }
  Samples view() { return {layout, samples.data() + origin}; }
};

Mosaic rawFrame(std::int32_t w, std::int32_t h, bool bottomUp) {
  stars::testing::CameraSetup setup;
  setup.widthPx = w, setup.heightPx = h, setup.stars = 30, setup.trailPx = 7, setup.trailAngleDeg = 30;
  stars::testing::DeepRecording recording;
  recording.channels = 1;
  const stars::testing::DeepCameraField field = stars::testing::makeDeepCameraField(setup, recording);
  Mosaic m;
  m.layout.type = SampleType::UInt16;
  m.layout.widthPx = w, m.layout.heightPx = h;
  m.layout.rowStride = w;
  m.samples.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  if (bottomUp) {
    m.origin = static_cast<std::ptrdiff_t>(h - 1) * w;
    m.layout.rowStride = -w;
  }
  const double balance[2][2] = {{1.0, 1.6}, {1.6, 2.5}};
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const double v = field.values[static_cast<std::size_t>(y) * w + x] * balance[y % 2][x % 2] / 2.5;
      m.samples[static_cast<std::size_t>(m.origin + y * m.layout.rowStride + x)] = static_cast<std::uint16_t>(v);
    }
  }
  return m;
}

// The pass as its description says: each phase copied out into a picture
// of its own, the transcription run on it along the halved step, copied back.
Mosaic referencePass(const Mosaic& source, std::int32_t stepX, std::int32_t stepY) {
  Mosaic out = source;
  const std::int32_t w = source.layout.widthPx, h = source.layout.heightPx;
  auto at = [](const Mosaic& m, std::int32_t x, std::int32_t y) {
    return static_cast<std::size_t>(m.origin + y * m.layout.rowStride + x);
  };
  for (std::int32_t py = 0; py < 2; ++py) {
    for (std::int32_t px = 0; px < 2; ++px) {
      SampleLayout l;
      l.type = SampleType::UInt16;
      l.widthPx = (w - px + 1) / 2, l.heightPx = (h - py + 1) / 2, l.rowStride = l.widthPx;
      std::vector<std::uint16_t> plane(static_cast<std::size_t>(l.widthPx) * static_cast<std::size_t>(l.heightPx));
      for (std::int32_t j = 0; j < l.heightPx; ++j) {
        for (std::int32_t i = 0; i < l.widthPx; ++i) {
          plane[static_cast<std::size_t>(j * l.widthPx + i)] = source.samples[at(source, px + 2 * i, py + 2 * j)];
        }
      }
      std::vector<std::uint16_t> result = plane;
      reference::deepDarkestPass({l, plane.data()}, {l, result.data()}, phaseStep(stepX), phaseStep(stepY));
      for (std::int32_t j = 0; j < l.heightPx; ++j) {
        for (std::int32_t i = 0; i < l.widthPx; ++i) {
          out.samples[at(out, px + 2 * i, py + 2 * j)] = result[static_cast<std::size_t>(j * l.widthPx + i)];
        }
      }
    }
  }
  return out;
}

TEST(MosaicPass, EachPhaseIsThePassAlongTheHalvedStep) {
  struct Case {
    std::int32_t w, h;
    bool bottomUp;
    std::int32_t x, y;
  };
  // Odd and even sizes (phases of unequal size), both row orders, odd and
  // even steps of every sign, a step whose half window is 0, one that
  // reaches past the picture.
  const std::vector<Case> cases = {{181, 123, false, 5, 3},  {181, 123, true, -4, 7}, {120, 90, true, 9, -9},
                                   {120, 91, false, 1, 0},   {77, 64, true, 0, -2},   {77, 64, false, 2, 1},
                                   {20, 16, false, 60, 2},   {1, 9, false, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << (c.bottomUp ? " bottom-up" : "") << " step ("
                                      << c.x << ", " << c.y << ")");
    const Mosaic source = rawFrame(c.w, c.h, c.bottomUp);
    Mosaic result = source;
    std::fill(result.samples.begin(), result.samples.end(), 0xdead);
    std::vector<int> seen;
    mosaicDarkestPass(source.view(), result.view(), c.x, c.y, [&](Phase, int percent) { seen.push_back(percent); },
                      {.threads = 3});
    const Mosaic want = referencePass(source, c.x, c.y);
    EXPECT_EQ(result.samples, want.samples);
    if (c.w > 1) {
      ASSERT_FALSE(seen.empty());
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_EQ(seen.back(), 100);
    }
  }
}

TEST(MosaicPass, NoDirectionIsRefusedBeforeAnythingIsWritten) {
  const Mosaic source = rawFrame(40, 30, false);
  Mosaic result = source;
  std::fill(result.samples.begin(), result.samples.end(), 7);
  EXPECT_THROW(mosaicDarkestPass(source.view(), result.view(), 0, 0, {}), EInvalidOp);
  EXPECT_TRUE(std::all_of(result.samples.begin(), result.samples.end(), [](std::uint16_t v) { return v == 7; }));
}

}  // namespace
}  // namespace destreak::filter
