#include "camera_field.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

namespace destreak::stars::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTableStepPx = 0.05;

double moffatAlpha(const CameraSetup& setup) {
  return setup.fwhmPx / (2 * std::sqrt(std::pow(2.0, 1 / setup.moffatBeta) - 1));
}

// The point spread function at radius r, up to a constant factor.
double psf(const CameraSetup& setup, double r2) {
  if (setup.psf == Psf::Gaussian) {
    const double s = setup.fwhmPx / 2.3548200450309493;
    return std::exp(-r2 / (2 * s * s));
  }
  const double a = moffatAlpha(setup);
  return std::pow(1 + r2 / (a * a), -setup.moffatBeta);
}

// Where the profile falls to 1e-4 of its peak: beyond, no pixel gets a
// tenth of a level even from the brightest star.
double psfReachPx(const CameraSetup& setup) {
  if (setup.psf == Psf::Gaussian) return setup.fwhmPx / 2.3548200450309493 * std::sqrt(2 * std::log(1e4));
  return moffatAlpha(setup) * std::sqrt(std::pow(1e-4, -1 / setup.moffatBeta) - 1);
}

// The trailed star, T(u, v) = (1/L) * integral over t in [-L/2, L/2] of
// psf(sqrt((u - t)^2 + v^2)), u along the drift and v across it; symmetric
// in both, so tabled for u, v >= 0 and looked up bilinearly.
class TrailTable {
 public:
  explicit TrailTable(const CameraSetup& setup)
      : half_(std::max(0.0, setup.trailPx) / 2), reach_(psfReachPx(setup)) {
    nu_ = static_cast<int>(std::ceil((half_ + reach_) / kTableStepPx)) + 2;
    nv_ = static_cast<int>(std::ceil(reach_ / kTableStepPx)) + 2;
    table_.assign(static_cast<std::size_t>(nu_) * static_cast<std::size_t>(nv_), 0);
    // Along each row of v: the psf on a fine grid of s over [-(half + reach)
    // - half, ...], its running integral, and T as the integral's increase
    // over the path.
    const int ns = 2 * (nu_ + static_cast<int>(std::ceil(half_ / kTableStepPx)) + 2) + 1;
    const double s0 = -(ns / 2) * kTableStepPx;
    std::vector<double> cumulative(static_cast<std::size_t>(ns) + 1, 0);
    for (int j = 0; j < nv_; ++j) {
      const double v = j * kTableStepPx;
      for (int k = 0; k < ns; ++k) {
        const double s = s0 + k * kTableStepPx;
        cumulative[static_cast<std::size_t>(k) + 1] = cumulative[static_cast<std::size_t>(k)] + psf(setup, s * s + v * v) * kTableStepPx;
      }
      // The integral from -infinity to s (cells centred on the grid).
      const auto integralTo = [&](double s) {
        const double pos = (s - s0) / kTableStepPx + 0.5;
        const double clamped = std::clamp(pos, 0.0, static_cast<double>(ns));
        const auto k = static_cast<std::size_t>(clamped);
        const double f = clamped - static_cast<double>(k);
        const double next = k + 1 < cumulative.size() ? cumulative[k + 1] : cumulative[k];
        return cumulative[k] + f * (next - cumulative[k]);
      };
      for (int i = 0; i < nu_; ++i) {
        const double u = i * kTableStepPx;
        const double value = half_ > 0 ? (integralTo(u + half_) - integralTo(u - half_)) / (2 * half_) : psf(setup, u * u + v * v);
        table_[static_cast<std::size_t>(j) * static_cast<std::size_t>(nu_) + static_cast<std::size_t>(i)] = value;
      }
    }
  }

  double at(double u, double v) const {
    const double fu = std::fabs(u) / kTableStepPx, fv = std::fabs(v) / kTableStepPx;
    if (fu >= nu_ - 1 || fv >= nv_ - 1) return 0;
    const int i = static_cast<int>(fu), j = static_cast<int>(fv);
    const double a = fu - i, b = fv - j;
    const auto cell = [&](int ii, int jj) {
      return table_[static_cast<std::size_t>(jj) * static_cast<std::size_t>(nu_) + static_cast<std::size_t>(ii)];
    };
    return (1 - b) * ((1 - a) * cell(i, j) + a * cell(i + 1, j)) + b * ((1 - a) * cell(i, j + 1) + a * cell(i + 1, j + 1));
  }
  double halfLengthPx() const { return half_ + reach_; }
  double halfWidthPx() const { return reach_; }

 private:
  double half_, reach_;
  int nu_ = 0, nv_ = 0;
  std::vector<double> table_;
};

// The stars placed and their light per channel and pixel, before noise.
struct StarLight {
  std::vector<TrueStar> stars;
  std::vector<double> light[3];
  std::vector<float> sum;  // red + green + blue
};

StarLight starLight(const CameraSetup& setup, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const TrailTable common(setup);
  const double ux0 = std::cos(setup.trailAngleDeg * kPi / 180), uy0 = std::sin(setup.trailAngleDeg * kPi / 180);
  const std::int32_t w = setup.widthPx, h = setup.heightPx;

  // The light of a star with T's peak 1: each pixel is the mean of 3 x 3
  // points over its area (the pixel integrates the light falling on it).

  // Placement: uniform, each star clear of the others by its own extent
  // (the trail plus two widths on each side) and the separation.
  const double spacing = setup.separationPx > 0 ? std::max(0.0, setup.trailPx) + 4 * setup.fwhmPx + setup.separationPx : 0;
  const double border = std::max(0.0, setup.trailPx) / 2 + 2 * setup.fwhmPx + 3;
  StarLight field;
  for (int tries = 0; static_cast<int>(field.stars.size()) < setup.stars && tries < 200 * setup.stars; ++tries) {
    const double x = border + unit(rng) * (w - 2 * border), y = border + unit(rng) * (h - 2 * border);
    const bool clear = std::none_of(field.stars.begin(), field.stars.end(), [&](const TrueStar& s) {
      return std::hypot(s.x - x, s.y - y) < spacing;
    });
    if (!clear) continue;
    TrueStar s;
    s.x = x;
    s.y = y;
    s.peak = setup.peakMin * std::pow(setup.peakMax / setup.peakMin, unit(rng));
    field.stars.push_back(s);
  }

  const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<double>* light = field.light;
  for (int c = 0; c < 3; ++c) light[c].assign(cells, 0);
  const double reachU = common.halfLengthPx(), reachV = common.halfWidthPx();
  const double boxX0 = std::fabs(ux0) * reachU + std::fabs(uy0) * reachV + 1;
  const double boxY0 = std::fabs(uy0) * reachU + std::fabs(ux0) * reachV + 1;
  std::map<long, TrailTable> tables;
  for (TrueStar& s : field.stars) {
    // A star drifting its own way has a table of its own.
    const TrailTable* own = nullptr;
    double ux = ux0, uy = uy0, boxX = boxX0, boxY = boxY0;
    if (setup.localTrail) {
      const LocalTrail local = setup.localTrail(s.x, s.y);
      // Lengths to a quarter of a pixel share a table: making one costs
      // more than drawing the star.
      const long key = std::lround(std::max(0.0, local.lengthPx) * 4);
      auto it = tables.find(key);
      if (it == tables.end()) {
        CameraSetup mine = setup;
        mine.trailPx = static_cast<double>(key) / 4;
        it = tables.emplace(key, TrailTable(mine)).first;
      }
      own = &it->second;
      ux = std::cos(local.angleDeg * kPi / 180), uy = std::sin(local.angleDeg * kPi / 180);
      boxX = std::fabs(ux) * own->halfLengthPx() + std::fabs(uy) * own->halfWidthPx() + 1;
      boxY = std::fabs(uy) * own->halfLengthPx() + std::fabs(ux) * own->halfWidthPx() + 1;
    }
    const TrailTable& table = own != nullptr ? *own : common;
    const double peakT = table.at(0, 0);
    // A colour of its own, as stars have: channels within 20 % of grey.
    double tint[3] = {0.8 + 0.4 * unit(rng), 0.8 + 0.4 * unit(rng), 0.8 + 0.4 * unit(rng)};
    const double mean = (tint[0] + tint[1] + tint[2]) / 3;
    for (double& t : tint) t /= mean;
    std::copy(tint, tint + 3, s.tint);
    const int x0 = std::max(0, static_cast<int>(s.x - boxX)), x1 = std::min(w - 1, static_cast<int>(s.x + boxX) + 1);
    const int y0 = std::max(0, static_cast<int>(s.y - boxY)), y1 = std::min(h - 1, static_cast<int>(s.y + boxY) + 1);
    double sum = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        double v = 0;
        for (int sy = -1; sy <= 1; ++sy)
          for (int sx = -1; sx <= 1; ++sx) {
            const double dx = x + sx / 3.0 - s.x, dy = y + sy / 3.0 - s.y;
            v += table.at(dx * ux + dy * uy, -dx * uy + dy * ux);
          }
        v *= s.peak / (9 * peakT);
        if (v <= 0) continue;
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        for (int c = 0; c < 3; ++c) light[c][i] += v * tint[c];
        sum += 3 * v;
      }
    s.flux = sum;
  }

  field.sum.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) field.sum[i] = static_cast<float>(light[0][i] + light[1][i] + light[2][i]);
  return field;
}

}  // namespace

CameraField makeCameraField(const CameraSetup& setup) {
  std::mt19937 rng(setup.seed);
  StarLight lit = starLight(setup, rng);
  const std::int32_t w = setup.widthPx, h = setup.heightPx;
  CameraField field{MemoryView(w, h), std::move(lit.stars), std::move(lit.sum)};
  const std::vector<double>* light = lit.light;
  std::uniform_real_distribution<double> unit(0, 1);

  // Recorded: electrons counted with Poisson noise, read noise on top,
  // rounded and clipped to the 8-bit channel.
  std::normal_distribution<double> read(0, setup.readNoise);
  const double skyTint[3] = {0.9, 1.0, 1.15};
  const double gain = setup.gainElectronsPerLevel;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      const double sky = setup.sky + setup.skySlopePerPx * (x + y);
      int channel[3];
      for (int c = 0; c < 3; ++c) {
        const double mean = std::max(0.0, (sky * skyTint[c] + light[c][i]) * gain);
        std::poisson_distribution<long> shot(mean);
        const double v = (mean > 0 ? static_cast<double>(shot(rng)) : 0.0) / gain + read(rng);
        channel[c] = static_cast<int>(std::clamp(std::lround(v), 0L, 255L));
      }
      field.picture.setPixel(x, y, channel[0] | (channel[1] << 8) | (channel[2] << 16));
    }
  for (int k = 0; k < setup.hotPixels; ++k) {
    const int x = static_cast<int>(unit(rng) * w) % w, y = static_cast<int>(unit(rng) * h) % h;
    const int v = 180 + static_cast<int>(unit(rng) * 75);
    field.picture.setPixel(x, y, v | (v << 8) | (v << 16));
  }
  return field;
}

DeepCameraField makeDeepCameraField(const CameraSetup& setup, const DeepRecording& recording) {
  std::mt19937 rng(setup.seed);
  StarLight lit = starLight(setup, rng);
  const std::int32_t w = setup.widthPx, h = setup.heightPx;
  const int channels = recording.channels == 1 ? 1 : 3;
  DeepCameraField field;
  field.widthPx = w;
  field.heightPx = h;
  field.channels = channels;
  field.fullScale = recording.fullScale;
  field.stars = std::move(lit.stars);
  const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  field.light.resize(cells);
  field.values.resize(cells * static_cast<std::size_t>(channels));
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> read(0, recording.readNoise);
  const double skyTint[3] = {0.9, 1.0, 1.15};
  const double u = recording.unitsPerLevel, gain = recording.gainElectronsPerUnit;
  const double sky0 = recording.skyFraction * recording.fullScale;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      const double sky = sky0 + recording.skySlopePerPx * (x + y);
      double star[3] = {lit.light[0][i], lit.light[1][i], lit.light[2][i]};
      // Grey: the channels' mean, so that a level is the sum as for colour.
      if (channels == 1) star[0] = (star[0] + star[1] + star[2]) / 3;
      float sum = 0;
      for (int c = 0; c < channels; ++c) {
        const double mean = std::max(0.0, (sky * (channels == 1 ? 1.0 : skyTint[c]) + star[c] * u) * gain);
        std::poisson_distribution<long> shot(mean);
        double v = (mean > 0 ? static_cast<double>(shot(rng)) : 0.0) / gain + read(rng);
        v = std::clamp(v, 0.0, recording.fullScale);
        if (recording.whole) v = std::round(v);
        field.values[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
        sum += static_cast<float>(star[c] * u);
      }
      field.light[i] = sum;
    }
  for (TrueStar& s : field.stars) s.flux *= u * channels / 3.0, s.peak *= u;
  for (int k = 0; k < setup.hotPixels; ++k) {
    const auto i = static_cast<std::size_t>(static_cast<int>(unit(rng) * h) % h) * static_cast<std::size_t>(w) +
                   static_cast<std::size_t>(static_cast<int>(unit(rng) * w) % w);
    const double v = std::round((0.5 + 0.3 * unit(rng)) * recording.fullScale);
    for (int c = 0; c < channels; ++c) field.values[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
  }
  return field;
}

std::vector<std::uint8_t> littleEndian16(const DeepCameraField& field) {
  std::vector<std::uint8_t> bytes(field.values.size() * 2);
  for (std::size_t i = 0; i < field.values.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(std::clamp(field.values[i], 0.0, 65535.0));
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return bytes;
}

}  // namespace destreak::stars::testing
