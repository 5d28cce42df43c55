// What the star mask's pieces hold after --star-mask and --keep-flux, on
// camera-made fields at 8 bits (colour words), 16 bits and float (typed
// samples), beside the plain pass: the same stars' elongation, the share of
// the stars found before that are still found, the flux and the colour of
// isolated stars, stars that were not in the source, and the texture of the
// sky inside the pieces against the untouched sky's.
#include "stars/flux_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "camera_field.h"
#include "filter/deep_passes.h"
#include "filter_run.h"
#include "stars/sample_channels.h"
#include "stars/sample_levels.h"
#include "stars/star_mask.h"
#include "stars/step_choice.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Depth { Bits8, Bits16, Float };
enum class Protection { Plain, Mask, Flux };

const char* nameOf(Depth d) { return d == Depth::Bits8 ? "8-bit" : d == Depth::Bits16 ? "16-bit" : "float"; }

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? std::numeric_limits<double>::quiet_NaN() : v[v.size() / 2];
}

// Colour words as ChannelRows, for reading a result's values.
class WordChannels final : public ChannelRows {
 public:
  explicit WordChannels(const filter::PictureSource& p) : p_(p) {}
  std::int32_t widthPx() const override { return p_.widthPx(); }
  std::int32_t heightPx() const override { return p_.heightPx(); }
  int channels() const override { return 3; }
  double fullScale() const override { return 255; }
  void read(std::int32_t y, std::int32_t x0, std::int32_t n, double* out) const override {
    for (std::int32_t i = 0; i < n; ++i) {
      const auto w = static_cast<std::uint32_t>(p_.pixel(x0 + i, y));
      for (int c = 0; c < 3; ++c) *out++ = (w >> (8 * c)) & 0xFF;
    }
  }
  void write(std::int32_t, std::int32_t, std::int32_t, const double*) override {}

 private:
  const filter::PictureSource& p_;
};

std::vector<double> valuesOf(const ChannelRows& rows) {
  std::vector<double> v(static_cast<std::size_t>(rows.widthPx()) * static_cast<std::size_t>(rows.heightPx()) *
                        static_cast<std::size_t>(rows.channels()));
  for (std::int32_t y = 0; y < rows.heightPx(); ++y)
    rows.read(y, 0, rows.widthPx(),
              v.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rows.widthPx()) * static_cast<std::size_t>(rows.channels()));
  return v;
}

// One field at one depth, as the finder and the passes take it.
struct Source {
  Depth depth = Depth::Bits8;
  testing::CameraSetup setup;
  std::int32_t w = 0, h = 0;
  int nc = 3;
  std::vector<testing::TrueStar> stars;
  std::vector<float> light;  // the stars' light per pixel, a level's units
  double sky0 = 0, skySlope = 0;  // the sky's level: sky0 + skySlope * (x + y)
  std::optional<testing::MemoryView> words;
  std::vector<std::byte> bytes;
  ConstSamples samples;
  double fullScale = 255;  // where a restored star must stop
  double low = 0, high = 1;
};

Source makeSource(const testing::CameraSetup& setup, Depth depth) {
  Source s;
  s.depth = depth;
  s.setup = setup;
  s.w = setup.widthPx, s.h = setup.heightPx;
  constexpr double kTintSum = 0.9 + 1.0 + 1.15;
  if (depth == Depth::Bits8) {
    testing::CameraField f = testing::makeCameraField(setup);
    s.stars = f.stars;
    s.light = f.light;
    s.sky0 = setup.sky * kTintSum, s.skySlope = setup.skySlopePerPx * kTintSum;
    s.words.emplace(std::move(f.picture));
    return s;
  }
  testing::DeepRecording rec;
  rec.whole = depth == Depth::Bits16;
  const testing::DeepCameraField f = testing::makeDeepCameraField(setup, rec);
  // Floats as stacking programs write them, 0 .. 1.
  const double unit = depth == Depth::Float ? 1.0 / rec.fullScale : 1.0;
  s.stars = f.stars;
  for (auto& t : s.stars) t.flux *= unit, t.peak *= unit;
  s.light = f.light;
  for (float& v : s.light) v = static_cast<float>(v * unit);
  s.sky0 = rec.skyFraction * rec.fullScale * kTintSum * unit, s.skySlope = rec.skySlopePerPx * kTintSum * unit;
  const std::size_t bytesPer = depth == Depth::Float ? 4 : 2;
  s.bytes.resize(f.values.size() * bytesPer);
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    if (depth == Depth::Float) {
      const auto v = static_cast<float>(f.values[i] * unit);
      std::memcpy(s.bytes.data() + i * 4, &v, 4);
    } else {
      const auto v = static_cast<std::uint16_t>(f.values[i]);
      std::memcpy(s.bytes.data() + i * 2, &v, 2);
    }
  }
  SampleLayout& l = s.samples.layout;
  l.type = depth == Depth::Float ? SampleType::Float32 : SampleType::UInt16;
  l.widthPx = s.w, l.heightPx = s.h;
  l.channels = l.levelChannels = 3;
  l.pixelStride = 3, l.rowStride = static_cast<std::ptrdiff_t>(s.w) * 3, l.planeStride = 1;
  l.scale = 1, l.zero = 0;
  s.samples.origin = s.bytes.data();
  s.fullScale = depth == Depth::Float ? kInf : rec.fullScale;
  const SampleLevels levels(s.samples, depth == Depth::Float ? 0 : rec.fullScale);
  s.low = levels.low(), s.high = levels.high();
  return s;
}

StarCensus findAt(const filter::PictureSource& p, double noise, bool footprints) {
  StarOptions o;
  o.detectionNoise = noise;
  o.keepFootprints = footprints;
  return findStars(p, o);
}

StarCensus censusBefore(const Source& s) {
  if (s.words) return findAt(*s.words, 0, true);
  return findAt(SampleLevels(s.samples, s.low, s.high), 0, true);
}

struct Result {
  std::vector<double> values;
  StarCensus found;  // at the noise before
  std::int64_t fitted = 0;
};

Result run(const Source& s, const StarCensus& before, const StarMask& mask, Step step, Protection p) {
  Result r;
  const double sigma = restoredSigmaPx(before.stars);
  if (s.words) {
    testing::MemoryView pic = *s.words;
    if (p == Protection::Plain) {
      testing::applyStep(pic, step);
    } else {
      MaskedSink sink(pic, mask);
      testing::applyStep(sink, step);
      r.fitted = FluxKeeper(*s.words, mask, before.footprints, sigma).restore(pic, p == Protection::Flux);
    }
    r.values = valuesOf(WordChannels(pic));
    r.found = findAt(pic, before.medianNoise, false);
    return r;
  }
  std::vector<std::byte> bytes(s.bytes.size());
  const Samples out{s.samples.layout, bytes.data()};
  filter::deepDarkestPass(s.samples, out, step.x, step.y, [](filter::Phase, int) {});
  SampleChannels after(out, s.fullScale);
  if (p != Protection::Plain) {
    keepOutsideMask(s.samples, out, mask);
    const FluxKeeper keeper(SampleChannels(s.samples, s.fullScale), mask, before.footprints, sigma);
    r.fitted = keeper.restore(after, p == Protection::Flux);
  }
  r.values = valuesOf(after);
  r.found = findAt(SampleLevels(out, s.low, s.high), before.medianNoise, false);
  return r;
}

// The figures of one result.
struct Figures {
  std::vector<double> elongation;  // per star before: after, or NaN when not found
  double kept = 0;                 // share of the stars before found after
  double flux = 0;                 // median aperture flux after / before, isolated stars
  double colour = 0;               // median worst channel-ratio error of their cores
  int specks = 0;                  // stars after that are no star of the source
  double skyInside = 0, skyOutside = 0;  // neighbours' correlation along the step
  std::size_t isolated = 0, coloured = 0;
};

struct Measure {
  const Source& s;
  const std::vector<double>& before;
  const StarMask& mask;
  Step step;
  double noise = 0;  // of a level, on the sky

  std::size_t at(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) + static_cast<std::size_t>(x);
  }
  double level(const std::vector<double>& v, std::int32_t x, std::int32_t y) const {
    double sum = 0;
    for (int c = 0; c < s.nc; ++c) sum += v[at(x, y) * static_cast<std::size_t>(s.nc) + static_cast<std::size_t>(c)];
    return sum;
  }
  double sky(std::int32_t x, std::int32_t y) const { return s.sky0 + s.skySlope * (x + y); }

  // Sum of each channel's excess in a disc (and the level's), over the
  // median of a ring outside it.
  void aperture(const std::vector<double>& v, double cx, double cy, double radius, double* out) const {
    std::vector<double> ring[3];
    double sum[3] = {0, 0, 0};
    int n = 0;
    const int r = static_cast<int>(radius) + 9;
    for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; ++y)
      for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; ++x) {
        if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
        const double d = std::hypot(x - cx, y - cy);
        for (int c = 0; c < s.nc; ++c) {
          const double value = v[at(x, y) * static_cast<std::size_t>(s.nc) + static_cast<std::size_t>(c)];
          if (d <= radius) sum[c] += value;
          else if (d > radius + 3 && d <= radius + 8) ring[c].push_back(value);
        }
        n += d <= radius;
      }
    for (int c = 0; c < s.nc; ++c) out[c] = sum[c] - n * medianOf(ring[c]);
  }

  double correlation(const std::vector<double>& v, bool inside) const {
    const double ux = step.x, uy = step.y, len = std::hypot(ux, uy);
    const int dx = static_cast<int>(std::lround(ux / len)), dy = static_cast<int>(std::lround(uy / len));
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (std::int32_t y = 2; y < s.h - 2; ++y)
      for (std::int32_t x = 2; x < s.w - 2; ++x) {
        const std::int32_t x2 = x + dx, y2 = y + dy;
        if (mask.at(x, y) != inside || mask.at(x2, y2) != inside) continue;
        if (s.light[at(x, y)] > 0.3 * noise || s.light[at(x2, y2)] > 0.3 * noise) continue;
        const double a = level(v, x, y) - sky(x, y), b = level(v, x2, y2) - sky(x2, y2);
        sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, ++n;
      }
    const double cov = sab / n - sa / n * sb / n;
    return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
  }

  Figures of(const StarCensus& census, const Result& r, bool clipsAt8Bits) const {
    Figures f;
    for (const Star& b : census.stars) {
      double best = kInf, e = std::numeric_limits<double>::quiet_NaN();
      for (const Star& a : r.found.stars) {
        const double d = std::hypot(a.x - b.x, a.y - b.y);
        if (d < best) best = d, e = a.elongation;
      }
      f.elongation.push_back(best <= kMatchPx ? e : std::numeric_limits<double>::quiet_NaN());
      f.kept += best <= kMatchPx;
    }
    f.kept /= static_cast<double>(std::max<std::size_t>(1, census.stars.size()));
    const double reach = s.setup.trailPx / 2 + 2;
    for (const Star& a : r.found.stars) {
      const bool known = std::any_of(s.stars.begin(), s.stars.end(),
                                     [&](const testing::TrueStar& t) { return std::hypot(t.x - a.x, t.y - a.y) <= reach; });
      f.specks += !known;
    }
    // Isolated stars well clear of the noise; at 8 bits, none whose light
    // gathered into a round star would pass full scale.
    const double fwhm = s.setup.fwhmPx, len = s.setup.trailPx;
    const double psfArea = (s.setup.psf == testing::Psf::Moffat ? 1.51 : 1.133) * fwhm * fwhm;
    const double radius = len / 2 + 2.5 * fwhm;
    std::vector<double> flux, colour;
    for (const auto& t : s.stars) {
      const double roundPeak = t.flux / s.nc / psfArea;
      if (roundPeak * s.nc < 15 * noise / std::sqrt(s.nc) || (clipsAt8Bits && roundPeak > 200)) continue;
      if (t.x < radius + 10 || t.y < radius + 10 || t.x > s.w - radius - 10 || t.y > s.h - radius - 10) continue;
      const bool alone = std::none_of(s.stars.begin(), s.stars.end(), [&](const auto& o) {
        return &o != &t && std::hypot(o.x - t.x, o.y - t.y) < radius + 8 + len / 2 + 2 * fwhm;
      });
      if (!alone) continue;
      double b[3], a[3], ca[3];
      aperture(before, t.x, t.y, radius, b);
      aperture(r.values, t.x, t.y, radius, a);
      flux.push_back((a[0] + a[1] + a[2]) / (b[0] + b[1] + b[2]));
      // The core after (a disc of one FWHM) against the star's own colour
      // (the source's trailed core holds too few counts at 8 bits to give
      // its ratios to a percent), on stars bright enough to measure it.
      if (s.nc != 3 || roundPeak * s.nc < 50 * noise / std::sqrt(s.nc)) continue;
      aperture(r.values, t.x, t.y, fwhm, ca);
      double worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs((ca[c] / (ca[0] + ca[1] + ca[2])) / (t.tint[c] / 3) - 1));
      colour.push_back(worst);
    }
    f.isolated = flux.size();
    f.coloured = colour.size();
    f.flux = medianOf(flux);
    f.colour = medianOf(colour);
    f.skyInside = correlation(r.values, true);
    f.skyOutside = correlation(r.values, false);
    return f;
  }
};

double noiseOf(const Source& s, const std::vector<double>& v) {
  std::vector<double> d;
  for (std::int32_t y = 0; y < s.h; y += 2)
    for (std::int32_t x = 0; x < s.w; x += 2) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) + static_cast<std::size_t>(x);
      if (s.light[i] > 0) continue;
      double level = 0;
      for (int c = 0; c < s.nc; ++c) level += v[i * 3 + static_cast<std::size_t>(c)];
      d.push_back(level - (s.sky0 + s.skySlope * (x + y)));
    }
  const double mid = medianOf(d);
  for (double& e : d) e = std::fabs(e - mid);
  return 1.4826 * medianOf(d);
}

// Median over the stars every one of the results found.
std::vector<double> commonMedians(const std::vector<Figures>& figures) {
  std::vector<std::vector<double>> e(figures.size());
  for (std::size_t i = 0; i < figures[0].elongation.size(); ++i) {
    if (std::any_of(figures.begin(), figures.end(), [&](const Figures& f) { return std::isnan(f.elongation[i]); })) continue;
    for (std::size_t k = 0; k < figures.size(); ++k) e[k].push_back(figures[k].elongation[i]);
  }
  std::vector<double> out;
  for (auto& v : e) out.push_back(medianOf(v));
  out.push_back(static_cast<double>(e[0].size()));
  return out;
}

struct Kind {
  const char* name;
  testing::Psf psf;
  double fwhmPx, trailPx, angleDeg;
  double peakMax;  // 8-bit levels a channel: some stars clip
};

struct FieldCase {
  Kind kind;
  Depth depth;
  std::uint32_t seed;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.kind.name << " " << nameOf(c.depth) << " seed " << c.seed; }

class FluxKept : public ::testing::TestWithParam<FieldCase> {};

// The goals on each field kind and depth: --keep-flux as round as
// --star-mask (within 0.05) and --star-mask as round as the plain pass, at
// least 90 % of the stars found before still found, the flux of isolated
// stars whole at 16 bits and float, their cores' colour within 3 %, no star
// that the source has not, and the sky inside the pieces with the texture
// of the untouched sky (neighbours' correlation along the step within 0.1).
TEST_P(FluxKept, KeepsShapeFluxColourFaintStarsAndSky) {
  const FieldCase& fc = GetParam();
  testing::CameraSetup setup;
  setup.psf = fc.kind.psf;
  setup.fwhmPx = fc.kind.fwhmPx;
  setup.trailPx = fc.kind.trailPx;
  setup.trailAngleDeg = fc.kind.angleDeg;
  setup.widthPx = setup.heightPx = 768;
  setup.stars = 220;
  setup.peakMax = fc.kind.peakMax;
  setup.seed = fc.seed;
  const Source s = makeSource(setup, fc.depth);
  const double extent = setup.trailPx * std::max(std::fabs(std::cos(setup.trailAngleDeg * kPi / 180)),
                                                 std::fabs(std::sin(setup.trailAngleDeg * kPi / 180)));
  const Step step = stepAlong(setup.trailAngleDeg, static_cast<std::int32_t>(std::lround(extent)));

  const StarCensus before = censusBefore(s);
  const StarMask mask = makeStarMask(s.w, s.h, before.footprints, step, wingMarginPx(before.stars));
  const std::vector<double> source =
      s.words ? valuesOf(WordChannels(*s.words)) : valuesOf(SampleChannels(s.samples, s.fullScale));
  const Measure m{s, source, mask, step, noiseOf(s, source)};
  std::vector<Figures> figures;
  std::int64_t fitted = 0;
  for (const Protection p : {Protection::Plain, Protection::Mask, Protection::Flux}) {
    const Result r = run(s, before, mask, step, p);
    if (p == Protection::Flux) fitted = r.fitted;
    figures.push_back(m.of(before, r, fc.depth == Depth::Bits8));
  }
  const std::vector<double> e = commonMedians(figures);
  const Figures &plain = figures[0], &masked = figures[1], &kept = figures[2];
  std::printf("| %s | %s | %u | %.2f | %.0f | %.3f / %.3f / %.3f | %.2f / %.2f / %.2f | %.3f / %.3f / %.3f (%zu) | "
              "%.3f / %.3f / %.3f (%zu) | %d / %d / %d | %.2f / %.2f / %.2f (untouched %.2f) | %lld |\n",
              fc.kind.name, nameOf(fc.depth), fc.seed, medianElongation(before.stars), e[3], e[0], e[1], e[2], plain.kept,
              masked.kept, kept.kept, plain.flux, masked.flux, kept.flux, kept.isolated, plain.colour, masked.colour,
              kept.colour, kept.coloured, plain.specks, masked.specks, kept.specks, plain.skyInside, masked.skyInside, kept.skyInside,
              kept.skyOutside, static_cast<long long>(fitted));

  // Rounder is no fault: the profile is round where the pass's core is not
  // quite.
  EXPECT_LE(e[2], e[1] + 0.05) << "--keep-flux as round as --star-mask";
  EXPECT_GE(masked.kept, 0.9) << "--star-mask";
  EXPECT_GE(kept.kept, 0.9) << "--keep-flux";
  ASSERT_GE(kept.isolated, 5u);
  if (fc.depth == Depth::Bits8) {
    EXPECT_GE(kept.flux, 0.9);
  } else {
    EXPECT_GE(kept.flux, 0.95);
    EXPECT_LE(kept.flux, 1.05);
    EXPECT_EQ(fitted, 0) << "nothing to fit under a deep full scale";
  }
  // At 8 bits the source's own noise leaves a trailed star's colour known
  // to a few percent only (the plain pass: 10-28 %).
  EXPECT_LE(kept.colour, fc.depth == Depth::Bits8 ? 0.1 : 0.03);
  EXPECT_EQ(kept.specks, 0);
  EXPECT_EQ(masked.specks, 0);
  for (const Figures* f : {&masked, &kept}) EXPECT_LE(std::fabs(f->skyInside - f->skyOutside), 0.1);
}

const Kind kKinds[] = {
    {"Moffat fwhm 3, L 9 at 30", testing::Psf::Moffat, 3, 9, 30, 400},
    {"Gaussian fwhm 2.5, L 14 at 100", testing::Psf::Gaussian, 2.5, 14, 100, 300},
    {"Moffat fwhm 4, L 20 at 150", testing::Psf::Moffat, 4, 20, 150, 300},
};

std::vector<FieldCase> cases() {
  std::vector<FieldCase> out;
  for (const Kind& k : kKinds)
    for (const Depth d : {Depth::Bits8, Depth::Bits16, Depth::Float})
      for (const std::uint32_t seed : {5u, 6u}) out.push_back({k, d, seed});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fields, FluxKept, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = "Kind" + std::to_string(info.index / 6) + "_" + nameOf(info.param.depth) + "_seed" +
                     std::to_string(info.param.seed);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// At 8 bits a star too bright for the format keeps its shape: its profile is
// scaled to fit below where the finder calls a core clipped, and restore()
// counts it.
TEST(FluxKeeper, ScalesAClippingProfileToFitAndCountsIt) {
  // A grey star of sigma 2 and peak 200 that the pass left at sigma 1: the
  // light lost, round at sigma 1.5, would peak near 270 on top of 200.
  const auto star = [](double sigma) {
    testing::MemoryView p(48, 48);
    for (std::int32_t y = 0; y < 48; ++y)
      for (std::int32_t x = 0; x < 48; ++x) {
        const double r2 = (x - 24) * (x - 24) + (y - 24) * (y - 24);
        const int v = static_cast<int>(std::lround(20 + 200 * std::exp(-r2 / (2 * sigma * sigma))));
        p.setPixel(x, y, v | (v << 8) | (v << 16));
      }
    return p;
  };
  const testing::MemoryView before = star(2);
  std::vector<PixelRun> foot, all;
  for (std::int32_t y = 20; y <= 28; ++y) foot.push_back({y, 20, 29});
  for (std::int32_t y = 12; y < 36; ++y) all.push_back({y, 12, 36});
  const StarMask mask = makeStarMask(48, 48, all, {0, 0}, 0);
  const FluxKeeper keeper(before, mask, foot, 1.5);
  testing::MemoryView after = star(1);
  EXPECT_EQ(keeper.restore(after, true), 1);
  int peak = 0;
  for (std::int32_t y = 12; y < 36; ++y)
    for (std::int32_t x = 12; x < 36; ++x) peak = std::max(peak, static_cast<int>(after.pixel(x, y) & 0xFF));
  EXPECT_LT(peak, 250);
  EXPECT_GT(peak, 240) << "scaled to fit, not dropped";
  // Round still: the profile sits on the star's centre.
  EXPECT_EQ(after.pixel(22, 24), after.pixel(26, 24));
  EXPECT_EQ(after.pixel(24, 22), after.pixel(24, 26));
  EXPECT_EQ(after.pixel(24, 24) & 0xFF, (after.pixel(24, 24) >> 16) & 0xFF) << "a grey star stays grey";
}

// Without --keep-flux only a star the pass would lose gets its light back,
// judged on its own footprint: a bright star the pass left well over its
// faintest detected pixel keeps the pass's result; a faint one the pass took
// under it comes back round with its light; one found on a few pixels that
// no round profile of its light can match keeps the source's pixels.
TEST(FluxKeeper, MaskGivesLightBackOnlyToTheStarsThePassWouldLose) {
  constexpr std::int32_t w = 72, h = 40;
  constexpr int sky = 20;
  struct Round {
    double x, y, sigma, peak;
  };
  const auto picture = [&](const std::vector<Round>& stars, bool withLine) {
    testing::MemoryView p(w, h);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        double v = sky;
        for (const Round& s : stars) v += s.peak * std::exp(-((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) / (2 * s.sigma * s.sigma));
        if (withLine && y == 20 && x >= 55 && x <= 57) v += 25;
        const int c = static_cast<int>(std::lround(v));
        p.setPixel(x, y, c | (c << 8) | (c << 16));
      }
    return p;
  };
  const Round brightBefore{12, 20, 2, 60}, faintBefore{36, 20, 2, 10};
  const testing::MemoryView before = picture({brightBefore, faintBefore}, true);
  // What a pass leaves: the bright star lower but still wide, the faint one
  // a small remnant, the three lucky pixels gone.
  const testing::MemoryView passed = picture({{12, 20, 2, 40}, {36, 20, 1, 5}}, false);
  // The footprints: each star's pixels 6 levels (18 in the sum) above the sky.
  std::vector<PixelRun> feet;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w;) {
      const auto above = [&](std::int32_t xx) { return (before.pixel(xx, y) & 0xFF) >= sky + 6; };
      if (!above(x)) {
        ++x;
        continue;
      }
      const std::int32_t x0 = x;
      while (x < w && above(x)) ++x;
      feet.push_back({y, x0, x});
    }
  const StarMask mask = makeStarMask(w, h, feet, {0, 0}, 4);
  const FluxKeeper keeper(before, mask, feet, 1.5);
  testing::MemoryView after = passed;
  keeper.restore(after, false);

  const auto sum = [&](const testing::MemoryView& p, std::int32_t x0, std::int32_t x1) {
    double total = 0;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = x0; x < x1; ++x) total += static_cast<double>(p.pixel(x, y) & 0xFF) - sky;
    return total;
  };
  EXPECT_EQ(after.pixel(12, 20), passed.pixel(12, 20)) << "the bright star keeps the pass's result";
  EXPECT_NEAR(sum(after, 26, 46), sum(before, 26, 46), 0.05 * sum(before, 26, 46)) << "the faint star's light back";
  EXPECT_GT(after.pixel(36, 20) & 0xFF, before.pixel(36, 20) & 0xFF) << "round, so higher than the trail's core";
  for (std::int32_t x = 55; x <= 57; ++x) EXPECT_EQ(after.pixel(x, 20), before.pixel(x, 20)) << "the lucky pixels kept, x " << x;
}

}  // namespace
}  // namespace destreak::stars
