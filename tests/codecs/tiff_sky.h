// A trailed camera field on a faint, noisy sky, each channel a little
// dimmer (a fourth one an opaque alpha), written by libtiff in a given form:
// the TIFF codec tests' common source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "camera_field.h"
#include "tests/codecs/tiff_fixture.h"

namespace destreak::testing {

inline void writeTiffSky(const std::filesystem::path& path, const TiffForm& form,
                         const stars::testing::CameraSetup& setup, std::uint32_t noiseSeed) {
  const stars::testing::CameraField field = stars::testing::makeCameraField(setup);
  std::mt19937 random(noiseSeed);
  std::normal_distribution<double> noise(0, 0.0015);
  const std::size_t pixels = static_cast<std::size_t>(setup.widthPx) * static_cast<std::size_t>(setup.heightPx);
  std::vector<double> levels(pixels * static_cast<std::size_t>(form.channels));
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < form.channels; ++c) {
      levels[i * static_cast<std::size_t>(form.channels) + static_cast<std::size_t>(c)] =
          c == 3 ? 1.0 : std::clamp(0.02 + field.light[i] / 765.0 * (1 - 0.1 * c) + noise(random), 0.0, 1.0);
    }
  }
  writeTiffFixture(path, form, setup.widthPx, setup.heightPx, levels);
}

}  // namespace destreak::testing
