// Star fields made as a camera makes them: each star's light is its point
// spread function (Moffat or Gaussian) summed along the drift path during
// the exposure, that is the star convolved with the path, integrated over
// the pixels, on a sky with a gradient, recorded with Poisson (shot) noise
// and read noise, with a few hot pixels, clipped at 8 bits a channel. The
// true stars come back with the picture so that tests can measure against
// them. Seeded: the same setup gives the same picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "synthetic_field.h"

namespace destreak::stars::testing {

enum class Psf { Moffat, Gaussian };

// A star's own drift, where it differs across the field.
struct LocalTrail {
  double lengthPx = 0, angleDeg = 0;
};

struct CameraSetup {
  std::int32_t widthPx = 512, heightPx = 512;
  int stars = 120;
  Psf psf = Psf::Moffat;
  double fwhmPx = 3;
  double moffatBeta = 3;
  // The drift during the exposure: its length in pixels and its direction
  // in image axes (0 = +x, 90 = +y, down).
  double trailPx = 0, trailAngleDeg = 0;
  // When set, each star's drift at its centre (field rotation, coma); the
  // light is still summed along each star's own path. trailPx then bounds
  // the longest, for the stars' spacing.
  std::function<LocalTrail(double x, double y)> localTrail;
  // Peak above the sky per channel, drawn log-uniformly: many faint stars,
  // few bright ones, as in a real field.
  double peakMin = 12, peakMax = 180;
  double sky = 40, skySlopePerPx = 0.04;  // levels per channel
  double gainElectronsPerLevel = 2;       // shot noise: sqrt(sky * gain) / gain
  double readNoise = 1.2;                 // levels
  int hotPixels = 12;
  // Stars at least this far apart (centre to centre) beyond their own
  // extent; 0 packs them at random, as in a crowded field.
  double separationPx = 6;
  std::uint32_t seed = 1;
};

struct TrueStar {
  double x = 0, y = 0;  // the centre of the drift path
  double peak = 0;      // per channel above the sky, before noise
  double flux = 0;      // level sum (red + green + blue) above the sky
  double tint[3] = {1, 1, 1};  // its colour: each channel's light over the channels' mean
};

struct CameraField {
  MemoryView picture;
  std::vector<TrueStar> stars;
  // The stars' own light per pixel (level sum, row by row), before noise.
  std::vector<float> light;
};

CameraField makeCameraField(const CameraSetup& setup);

// The same stars recorded as a linear frame at depth, as a cooled camera
// gives it: the sky a few percent of full scale and the noise well below
// 1/255 of it, so that an 8-bit reading of the frame would round the noise
// away. The setup's sky and noise are replaced by these; its star peaks,
// in 8-bit levels, become unitsPerLevel units each.
struct DeepRecording {
  int channels = 3;  // 1 (grey) or 3
  double fullScale = 65535;
  double skyFraction = 0.03, skySlopePerPx = 0.5;
  double unitsPerLevel = 40;
  double gainElectronsPerUnit = 1;
  double readNoise = 20;  // units
  bool whole = true;      // rounded to whole units, as an integer format holds them
};

struct DeepCameraField {
  std::int32_t widthPx = 0, heightPx = 0;
  int channels = 3;
  double fullScale = 0;
  std::vector<double> values;  // physical, channels interleaved, row by row
  std::vector<TrueStar> stars;  // flux and peak in units
  std::vector<float> light;     // the stars' own light per pixel, summed over the channels, in units
};

DeepCameraField makeDeepCameraField(const CameraSetup& setup, const DeepRecording& recording = {});

// The frame's values as 16-bit samples (clamped), little-endian byte by
// byte: a 16-bit picture's rows as the codecs hold them.
std::vector<std::uint8_t> littleEndian16(const DeepCameraField& field);

}  // namespace destreak::stars::testing
