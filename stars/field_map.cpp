#include "stars/field_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/worker_pool.h"
#include "stars/median.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A region whose axis departs further than this from its neighbours'
// median, or whose length is off by this factor, is an outlier (a blend, a
// galaxy, a satellite's crossing).
constexpr double kOutlierDeg = 30;
constexpr double kOutlierLength = 1.6;
// Neighbours whose axes stray from their own median by more than this (the
// median departure) do not agree on what the region should be: round the
// axis of coma, or where a rotation's trails turn fastest, each region's
// own stars are the better measure of it.
constexpr double kNeighboursAgreeDeg = 15;

double axisDifference(double a, double b) {  // in [0, 90]
  double d = std::fmod(std::fabs(a - b), 180.0);
  return d > 90 ? 180 - d : d;
}

// The median axis of a few: the mean doubled angle, moved by the median
// departure from it.
double medianAxis(const std::vector<double>& angles) {
  double c = 0, s = 0;
  for (double a : angles) c += std::cos(2 * a * kPi / 180), s += std::sin(2 * a * kPi / 180);
  const double mean = std::atan2(s, c) * 90 / kPi;
  std::vector<double> dev;
  for (double a : angles) {
    double d = std::fmod(a - mean, 180.0);
    if (d > 90) d -= 180;
    if (d <= -90) d += 180;
    dev.push_back(d);
  }
  double axis = std::fmod(mean + median(dev), 180.0);
  return axis < 0 ? axis + 180 : axis;
}

Step stepOf(double angleDeg, double lengthPx) {
  const double rad = angleDeg * kPi / 180;
  const double extent = lengthPx * std::max(std::fabs(std::cos(rad)), std::fabs(std::sin(rad)));
  return stepAlong(angleDeg, static_cast<std::int32_t>(std::lround(extent)));
}

// The distance between two steps as trails, which have no sign.
double stepDistance(Step a, Step b) {
  return std::min(std::hypot(a.x - b.x, a.y - b.y), std::hypot(a.x + b.x, a.y + b.y));
}

struct Grid {
  std::int32_t columns = 1, rows = 1;
};

Grid gridFor(std::int32_t w, std::int32_t h, std::size_t stars) {
  const double regions = static_cast<double>(stars) / kStarsPerRegion;
  const double aspect = static_cast<double>(w) / h;
  Grid g;
  g.columns = std::clamp(static_cast<std::int32_t>(std::lround(std::sqrt(regions * aspect))), 1, kMaxMapSide);
  g.rows = std::clamp(static_cast<std::int32_t>(std::lround(regions / g.columns)), 1, kMaxMapSide);
  return g;
}

// A region's window along one axis: the region's `size` grown by `grow` of
// it on each side, about the region's centre, clipped at the picture's
// edge; when `centred`, the other side is cut as much as the edge cut, so
// that the window stays centred on the region. A window that reaches only
// inwards measures the trail of stars nearer the middle than the centre
// it is held at: on coma, where the trail grows towards the corners, edge
// regions came out 0.5 to 1 px short.
struct Span {
  double low, high;
};
Span windowSpan(double centre, double size, double grow, double limit, bool centred) {
  const double reach = (0.5 + grow) * size;
  if (!centred) return {centre - reach, centre + reach};
  const double half = std::min({reach, centre, limit - centre});
  return {centre - half, centre + half};
}

// The region's stars: those in its window grown by a quarter of a region
// on each side, or by a half when too few, so that a region on a sparse
// part of the field still gets a measure of its own surroundings.
// The centred window is taken when it holds a region's worth of stars; a
// corner's seldom does, and then the window reaching inwards is better
// than a trail filled from the neighbours.
std::optional<TrailEstimate> measureRegion(const filter::PictureSource& picture, const std::vector<Star>& stars,
                                           double centreX, double centreY, double cw, double ch, int& used) {
  for (double grow : {0.25, 0.5}) {
    std::vector<Star> mine;
    for (const bool centred : {true, false}) {
      const Span sx = windowSpan(centreX, cw, grow, picture.widthPx(), centred);
      const Span sy = windowSpan(centreY, ch, grow, picture.heightPx(), centred);
      mine.clear();
      for (const Star& s : stars) {
        if (s.x >= sx.low && s.x < sx.high && s.y >= sy.low && s.y < sy.high) mine.push_back(s);
      }
      if (static_cast<int>(mine.size()) >= kStarsPerRegion) break;
    }
    if (static_cast<int>(mine.size()) < kMinStars) continue;
    try {
      TrailEstimate e = estimateTrail(picture, mine);
      used = static_cast<int>(mine.size());
      return e;
    } catch (const ETooFewStars&) {
    }
  }
  return std::nullopt;
}

// Whether the neighbours' axes gather round their median: the median of
// their departures from it is within kNeighboursAgreeDeg. Short trails'
// axes are loose and are left out; with too few left, they agree.
bool neighboursAgree(const std::vector<std::size_t>& near, const std::vector<MapRegion>& regions, double axisDeg) {
  std::vector<double> off;
  for (std::size_t j : near)
    if (regions[j].lengthPx > 3) off.push_back(axisDifference(regions[j].angleDeg, axisDeg));
  return off.size() < 2 || median(off) <= kNeighboursAgreeDeg;
}

double medianEccentricity(const std::vector<Star>& stars, const MapRegion& r, double cw, double ch) {
  std::vector<double> e;
  for (const Star& s : stars) {
    if (std::fabs(s.x - r.centreX) <= 0.75 * cw && std::fabs(s.y - r.centreY) <= 0.75 * ch) e.push_back(eccentricity(s));
  }
  return e.empty() ? 0 : median(e);
}

}  // namespace

double eccentricity(const Star& star) {
  if (!(star.majorVar > 0)) return 0;
  return std::sqrt(std::clamp(1 - star.minorVar / star.majorVar, 0.0, 1.0));
}

FieldMap measureFieldMap(const filter::PictureSource& picture, const std::vector<Star>& stars) {
  return measureFieldMap(picture, stars, estimateTrail(picture, stars));  // ETooFewStars
}

FieldMap measureFieldMap(const filter::PictureSource& picture, const std::vector<Star>& stars,
                         const TrailEstimate& whole) {
  FieldMap map;
  map.widthPx = picture.widthPx();
  map.heightPx = picture.heightPx();
  map.coherence = whole.coherence;
  map.common = whole.step;
  map.starsUsed = whole.starsUsed;
  const Grid grid = gridFor(map.widthPx, map.heightPx, stars.size());
  map.columns = grid.columns;
  map.rows = grid.rows;
  const double cw = static_cast<double>(map.widthPx) / map.columns, ch = static_cast<double>(map.heightPx) / map.rows;
  // The regions are measured side by side (each reads the picture only),
  // then taken in grid order.
  struct Measured {
    std::optional<TrailEstimate> estimate;
    int used = 0;
  };
  std::vector<Measured> found(static_cast<std::size_t>(map.rows) * static_cast<std::size_t>(map.columns));
  parallelFor(static_cast<std::int32_t>(found.size()), 0, [&](std::int32_t i, int) {
    const std::int32_t r = i / map.columns, c = i % map.columns;
    Measured& m = found[static_cast<std::size_t>(i)];
    m.estimate = measureRegion(picture, stars, (c + 0.5) * cw, (r + 0.5) * ch, cw, ch, m.used);
  });
  std::vector<bool> measured;
  for (std::int32_t r = 0; r < map.rows; ++r)
    for (std::int32_t c = 0; c < map.columns; ++c) {
      MapRegion region;
      region.column = c;
      region.row = r;
      region.centreX = (c + 0.5) * cw;
      region.centreY = (r + 0.5) * ch;
      const Measured& m = found[static_cast<std::size_t>(r) * static_cast<std::size_t>(map.columns) + static_cast<std::size_t>(c)];
      const int used = m.used;
      const std::optional<TrailEstimate>& e = m.estimate;
      if (e) {
        region.step = e->step;
        region.angleDeg = e->angleDeg;
        region.lengthPx = e->lengthPx;
        region.fwhmPx = e->fwhmPx;
        region.stars = used;
      }
      region.eccentricity = medianEccentricity(stars, region, cw, ch);
      measured.push_back(e.has_value());
      map.regions.push_back(region);
    }
  map.measuredRegions = static_cast<int>(std::count(measured.begin(), measured.end(), true));
  if (map.measuredRegions == 0) {
    for (MapRegion& r : map.regions) r.step = whole.step, r.angleDeg = whole.angleDeg, r.lengthPx = whole.lengthPx,
                                     r.fwhmPx = whole.fwhmPx, r.smoothed = true;
    return map;
  }

  // Outliers against their measured neighbours, judged on the map as
  // measured (not as it is being mended), then the empty regions filled
  // from their neighbours, ring by ring.
  const auto neighbours = [&](std::size_t i, const std::vector<bool>& have) {
    const MapRegion& at = map.regions[i];
    std::vector<std::size_t> out;
    for (std::int32_t dr = -1; dr <= 1; ++dr)
      for (std::int32_t dc = -1; dc <= 1; ++dc) {
        const std::int32_t c = at.column + dc, r = at.row + dr;
        if ((dc == 0 && dr == 0) || c < 0 || r < 0 || c >= map.columns || r >= map.rows) continue;
        const std::size_t j = static_cast<std::size_t>(r) * static_cast<std::size_t>(map.columns) + static_cast<std::size_t>(c);
        if (have[j]) out.push_back(j);
      }
    return out;
  };
  const auto takeMedian = [&](MapRegion& r, const std::vector<std::size_t>& from, const std::vector<MapRegion>& src) {
    std::vector<double> angles, lengths, widths;
    for (std::size_t j : from) {
      angles.push_back(src[j].angleDeg);
      lengths.push_back(src[j].lengthPx);
      widths.push_back(src[j].fwhmPx);
    }
    r.angleDeg = medianAxis(angles);
    r.lengthPx = median(lengths);
    r.fwhmPx = median(widths);
    r.step = stepOf(r.angleDeg, r.lengthPx);
    r.smoothed = true;
  };
  const std::vector<MapRegion> asMeasured = map.regions;
  for (std::size_t i = 0; i < map.regions.size(); ++i) {
    if (!measured[i]) continue;
    const std::vector<std::size_t> near = neighbours(i, measured);
    if (near.size() < 2) continue;
    MapRegion expected = asMeasured[i];
    takeMedian(expected, near, asMeasured);
    if (!neighboursAgree(near, asMeasured, expected.angleDeg)) continue;
    const MapRegion& r = asMeasured[i];
    const bool angleOff = axisDifference(r.angleDeg, expected.angleDeg) > kOutlierDeg && expected.lengthPx > 3;
    const double ratio = (r.lengthPx + 1) / (expected.lengthPx + 1);
    if (angleOff || ratio > kOutlierLength || ratio < 1 / kOutlierLength) {
      const int count = map.regions[i].stars;
      const double ecc = map.regions[i].eccentricity;
      map.regions[i] = expected;
      map.regions[i].stars = count;
      map.regions[i].eccentricity = ecc;
    }
  }
  std::vector<bool> have = measured;
  while (std::find(have.begin(), have.end(), false) != have.end()) {
    std::vector<bool> next = have;
    for (std::size_t i = 0; i < map.regions.size(); ++i) {
      if (have[i]) continue;
      const std::vector<std::size_t> near = neighbours(i, have);
      if (near.empty()) continue;
      const double ecc = map.regions[i].eccentricity;
      takeMedian(map.regions[i], near, map.regions);
      map.regions[i].stars = 0;
      map.regions[i].eccentricity = ecc;
      next[i] = true;
    }
    have = std::move(next);
  }

  std::vector<double> distances;
  for (const MapRegion& r : map.regions) {
    distances.push_back(stepDistance(r.step, map.common));
    map.spreadDeg = std::max(map.spreadDeg, r.lengthPx > 2 ? axisDifference(r.angleDeg, whole.angleDeg) : 0.0);
  }
  // The upper quartile (a measured region exists here, so the list is not empty).
  const auto quartile = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() * 3 / 4);
  std::nth_element(distances.begin(), quartile, distances.end());
  map.stepSpreadPx = *quartile;
  map.uniform = map.measuredRegions < kMinMeasuredRegions || map.stepSpreadPx < kVaryingStepPx;
  return map;
}

}  // namespace destreak::stars
