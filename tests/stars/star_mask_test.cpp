// The pass through the star mask: outside the mask nothing changes, the sky
// far from every visible star stays as it was, and the stars come out as
// round as after the plain pass; with the flux kept, their light survives.
#include "stars/star_mask.h"
#include "stars/flux_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "camera_field.h"
#include "filter_run.h"
#include "stars/step_choice.h"

namespace destreak::stars {
namespace {

using testing::CameraField;
using testing::CameraSetup;
using testing::MemoryView;
using testing::applyStep;

struct Masked {
  StarCensus before;
  StarMask mask;
  MemoryView picture;
};

// The pass along `step` through the mask made from the field's own stars.
Masked maskedPass(const CameraField& field, Step step, bool keepFlux = false) {
  StarOptions options;
  options.keepFootprints = true;
  StarCensus before = findStars(field.picture, options);
  StarMask mask = makeStarMask(field.picture.widthPx(), field.picture.heightPx(), before.footprints, step,
                               wingMarginPx(before.stars));
  MemoryView picture = field.picture;
  MaskedSink sink(picture, mask);
  applyStep(sink, step);
  FluxKeeper(field.picture, mask, before.footprints, restoredSigmaPx(before.stars)).restore(picture, keepFlux);
  return {std::move(before), std::move(mask), std::move(picture)};
}

// A star's light summed in a disc around its centre, less the median of a
// ring outside it: the aperture photometry an observer would do.
double apertureFlux(const filter::PictureSource& p, double cx, double cy, double radius) {
  double sum = 0;
  int n = 0;
  std::vector<double> ring;
  const int r = static_cast<int>(radius) + 9;
  for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; ++y)
    for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; ++x) {
      if (x < 0 || y < 0 || x >= p.widthPx() || y >= p.heightPx()) continue;
      const auto w = static_cast<std::uint32_t>(p.pixel(x, y));
      const double level = (w & 0xFF) + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF);
      const double d = std::hypot(x - cx, y - cy);
      if (d <= radius) sum += level, ++n;
      else if (d > radius + 3 && d <= radius + 8) ring.push_back(level);
    }
  std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2), ring.end());
  return sum - n * ring[ring.size() / 2];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median elongation, in each of `after`, of the stars before that every
// one of them still holds (matched by position): the same stars throughout.
std::vector<double> sameStarsElongation(const std::vector<Star>& before, const std::vector<std::vector<Star>>& after) {
  std::vector<std::vector<double>> e(after.size());
  for (const Star& b : before) {
    std::vector<double> found;
    for (const auto& stars : after) {
      const auto it = std::min_element(stars.begin(), stars.end(), [&](const Star& p, const Star& q) {
        return std::hypot(p.x - b.x, p.y - b.y) < std::hypot(q.x - b.x, q.y - b.y);
      });
      if (it == stars.end() || std::hypot(it->x - b.x, it->y - b.y) > kMatchPx) break;
      found.push_back(it->elongation);
    }
    if (found.size() != after.size()) continue;
    for (std::size_t i = 0; i < found.size(); ++i) e[i].push_back(found[i]);
  }
  std::vector<double> out;
  for (auto& v : e) out.push_back(median(v));
  out.push_back(static_cast<double>(e.empty() ? 0 : e[0].size()));
  return out;
}

std::vector<Star> starsAtNoise(const filter::PictureSource& p, double noise) {
  StarOptions o;
  o.detectionNoise = noise;
  return findStars(p, o).stars;
}

// An untrailed field with a step forced on it: every pixel outside the mask
// keeps its colour word exactly, and of the pixels farther than 2 FWHM + d
// from every visible star (its light at least the noise) at least 99.9 %
// are unchanged. The plain pass changes most of them.
TEST(StarMask, LeavesTheSkyFarFromStarsAsItWas) {
  for (const testing::Psf psf : {testing::Psf::Moffat, testing::Psf::Gaussian}) {
    CameraSetup setup;
    setup.psf = psf;
    setup.fwhmPx = psf == testing::Psf::Moffat ? 3 : 4.5;
    setup.stars = 150;
    setup.seed = 21;
    const CameraField field = testing::makeCameraField(setup);
    const Step step{6, 2};
    const Masked m = maskedPass(field, step);
    const std::int32_t w = field.picture.widthPx(), h = field.picture.heightPx();

    std::int64_t outsideChanged = 0;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x)
        if (!m.mask.at(x, y) && m.picture.pixel(x, y) != field.picture.pixel(x, y)) ++outsideChanged;
    EXPECT_EQ(outsideChanged, 0);

    // Near: within 2 FWHM + d of a pixel where a star's light reaches the
    // sky's noise (per level, three channels of shot and read noise).
    const double noise = std::sqrt(3 * (setup.sky / setup.gainElectronsPerLevel + setup.readNoise * setup.readNoise));
    const double reach = 2 * setup.fwhmPx + 3;
    const int r = static_cast<int>(std::ceil(reach));
    std::vector<std::uint8_t> near(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        if (field.light[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] < noise) continue;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= reach * reach && x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h)
              near[static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x + dx)] = 1;
      }
    MemoryView plain = field.picture;
    applyStep(plain, step);
    std::int64_t far = 0, farChanged = 0, farChangedPlain = 0;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        if (near[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]) continue;
        ++far;
        farChanged += m.picture.pixel(x, y) != field.picture.pixel(x, y);
        farChangedPlain += plain.pixel(x, y) != field.picture.pixel(x, y);
      }
    const double unchanged = 1 - static_cast<double>(farChanged) / static_cast<double>(far);
    std::printf("untrailed %s: mask %.1f %% of the picture; far pixels unchanged %.4f (plain pass %.4f)\n",
                psf == testing::Psf::Moffat ? "Moffat" : "Gaussian", 100.0 * static_cast<double>(m.mask.count()) / (w * h),
                unchanged, 1 - static_cast<double>(farChangedPlain) / static_cast<double>(far));
    EXPECT_GE(unchanged, 0.999);
    EXPECT_LT(1 - static_cast<double>(farChangedPlain) / static_cast<double>(far), 0.5);
  }
}

// A mask that covers the whole picture leaves no sky to measure the level
// against: the pass's result stays as it is rather than being moved to a
// level of nothing (black).
TEST(StarMask, WithNoSkyAroundKeepsThePassResult) {
  MemoryView picture(40, 30);
  for (std::int32_t y = 0; y < 30; ++y)
    for (std::int32_t x = 0; x < 40; ++x) picture.setPixel(x, y, 0x505050 + (x + y) % 7);
  std::vector<PixelRun> everything;
  for (std::int32_t y = 0; y < 30; ++y) everything.push_back({y, 0, 40});
  const StarMask mask = makeStarMask(40, 30, everything, {4, 2}, 2);
  EXPECT_EQ(mask.count(), 40 * 30);
  const FluxKeeper keeper(picture, mask, everything, 1.5);
  MemoryView after = picture;
  for (const bool flux : {false, true}) {
    keeper.restore(after, flux);
    for (std::int32_t y = 0; y < 30; ++y)
      for (std::int32_t x = 0; x < 40; ++x) ASSERT_EQ(after.pixel(x, y), picture.pixel(x, y)) << x << ", " << y;
  }
}

// With a step of each star's own (a field map's), each star's piece is the
// one the single-step mask gives it along that step: stars of the left
// third along one step and of the right third along another give the union
// of the two single-step masks, and one step everywhere gives its mask.
TEST(StarMask, FollowsEachStarsOwnStep) {
  CameraSetup setup;
  setup.widthPx = 900, setup.heightPx = 500, setup.stars = 300, setup.trailPx = 9, setup.trailAngleDeg = 30;
  const CameraField field = testing::makeCameraField(setup);
  StarOptions options;
  options.keepFootprints = true;
  const StarCensus census = findStars(field.picture, options);
  const std::int32_t w = setup.widthPx, h = setup.heightPx, margin = wingMarginPx(census.stars);
  std::vector<PixelRun> left, right;
  for (const PixelRun& r : census.footprints) {
    if (r.x1 <= w / 3) left.push_back(r);
    if (r.x0 >= 2 * w / 3) right.push_back(r);
  }
  ASSERT_GT(left.size(), 100u);
  ASSERT_GT(right.size(), 100u);
  std::vector<PixelRun> both = left;
  both.insert(both.end(), right.begin(), right.end());
  const Step a{8, 4}, b{-3, 9};
  const StarMask byPosition =
      makeStarMask(w, h, both, [&](std::int32_t x, std::int32_t) { return x < w / 2 ? a : b; }, margin);
  const StarMask maskA = makeStarMask(w, h, left, a, margin), maskB = makeStarMask(w, h, right, b, margin);
  const StarMask one = makeStarMask(w, h, census.footprints, [&](std::int32_t, std::int32_t) { return a; }, margin);
  const StarMask single = makeStarMask(w, h, census.footprints, a, margin);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      ASSERT_EQ(byPosition.at(x, y), maskA.at(x, y) || maskB.at(x, y)) << x << ", " << y;
      ASSERT_EQ(one.at(x, y), single.at(x, y)) << x << ", " << y;
    }
}

struct TrailRow {
  double lengthPx, angleDeg, fwhmPx;
  testing::Psf psf;
};

class MaskedTrail : public ::testing::TestWithParam<TrailRow> {};

// Trailed fields at the true step: the masked pass rounds the stars as the
// plain pass does (matched elongation within 0.1) or rounder; with the flux kept,
// isolated bright stars keep at least 95 % of their aperture flux and are
// no less round.
TEST_P(MaskedTrail, RoundsAsThePlainPassAndKeepsTheFlux) {
  const TrailRow& row = GetParam();
  CameraSetup setup;
  setup.psf = row.psf;
  setup.trailPx = row.lengthPx;
  setup.trailAngleDeg = row.angleDeg;
  setup.fwhmPx = row.fwhmPx;
  setup.widthPx = setup.heightPx = 1024;
  setup.stars = 400;
  setup.seed = 33;
  // Stars that would fit the 8-bit range had they not trailed: the trail
  // spreads a star's light over about (L + FWHM) / FWHM widths.
  setup.peakMax = 20 + 200 * row.fwhmPx / (row.lengthPx + row.fwhmPx);
  const CameraField field = testing::makeCameraField(setup);
  const double pi = 3.14159265358979323846;
  const double extent = row.lengthPx * std::max(std::fabs(std::cos(row.angleDeg * pi / 180)), std::fabs(std::sin(row.angleDeg * pi / 180)));
  const Step step = stepAlong(row.angleDeg, static_cast<std::int32_t>(std::lround(extent)));

  Masked m = maskedPass(field, step);
  MemoryView plain = field.picture;
  applyStep(plain, step);
  const MemoryView kept = maskedPass(field, step, true).picture;

  // Each compared with the plain pass on the stars both keep; a star that
  // --keep-flux brings to full scale is no longer measured (its core is
  // clipped), so that pair has fewer.
  const double noise = m.before.medianNoise;
  const std::vector<Star> plainStars = starsAtNoise(plain, noise);
  const std::vector<double> masked = sameStarsElongation(m.before.stars, {plainStars, starsAtNoise(m.picture, noise)});
  const std::vector<double> keptE = sameStarsElongation(m.before.stars, {plainStars, starsAtNoise(kept, noise)});

  // Isolated bright stars: bright enough to stand well clear of the noise,
  // not so bright that their light, gathered into a round star, would pass
  // the format's full scale; no other star's light reaching the aperture or its ring.
  const double psfArea = (row.psf == testing::Psf::Moffat ? 1.51 : 1.133) * row.fwhmPx * row.fwhmPx;
  std::vector<double> plainFlux, maskedFlux, keptFlux;
  const double radius = row.lengthPx / 2 + 2.5 * row.fwhmPx;
  for (const auto& s : field.stars) {
    const double roundPeak = s.flux / 3 / psfArea;
    if (roundPeak < 30 || roundPeak > 200 || s.x < radius + 10 || s.y < radius + 10 || s.x > setup.widthPx - radius - 10 || s.y > setup.heightPx - radius - 10) continue;
    const bool alone = std::none_of(field.stars.begin(), field.stars.end(), [&](const auto& t) {
      return &t != &s && std::hypot(t.x - s.x, t.y - s.y) < radius + 8 + row.lengthPx / 2 + 2 * row.fwhmPx;
    });
    if (!alone) continue;
    const double before = apertureFlux(field.picture, s.x, s.y, radius);
    plainFlux.push_back(apertureFlux(plain, s.x, s.y, radius) / before);
    maskedFlux.push_back(apertureFlux(m.picture, s.x, s.y, radius) / before);
    keptFlux.push_back(apertureFlux(kept, s.x, s.y, radius) / before);
  }
  std::printf("L %4.1f angle %5.1f fwhm %.1f step (%d, %d): elongation before %.3f; %.0f stars: plain pass %.3f, masked %.3f; "
              "%.0f stars: plain %.3f, flux kept %.3f; flux of %zu bright stars: plain %.3f, masked %.3f, kept %.3f\n",
              row.lengthPx, row.angleDeg, row.fwhmPx, step.x, step.y, medianElongation(m.before.stars), masked[2], masked[0],
              masked[1], keptE[2], keptE[0], keptE[1], keptFlux.size(), median(plainFlux), median(maskedFlux), median(keptFlux));
  // Inside the mask the sky keeps the source's pixels, whose noise is
  // wider than the darkest samples': a little more of it joins a star's
  // edge (measured: 0.00 to 0.10 more elongation at 8 bits). Rounder is no
  // fault: a star the pass would lose gets its light back as a round star.
  EXPECT_LE(masked[1], masked[0] + 0.1);
  // The kept flux comes back round on the rounded core: rounder if anything.
  EXPECT_LE(keptE[1], keptE[0] + 0.05);
  ASSERT_GE(keptFlux.size(), 5u);
  EXPECT_GE(median(keptFlux), 0.95);
}

INSTANTIATE_TEST_SUITE_P(Trails, MaskedTrail,
                         ::testing::Values(TrailRow{9, 30, 3, testing::Psf::Moffat}, TrailRow{14, 100, 2.5, testing::Psf::Gaussian},
                                           TrailRow{20, 150, 4, testing::Psf::Moffat}, TrailRow{6, 60, 5, testing::Psf::Gaussian}),
                         [](const auto& info) {
                           std::string name = "L";
                           name += std::to_string(static_cast<int>(info.param.lengthPx));
                           return name;
                         });

}  // namespace
}  // namespace destreak::stars
