#include "stars/trail_profile_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stars/level_image.h"
#include "stars/median.h"

namespace destreak::stars {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBinPx = 0.5;
// The brightest stars carry the profile's shape best; past a few hundred
// the median no longer moves.
constexpr std::size_t kMaxStacked = 400;

// A profile over bins of kBinPx centred on 0: bin i holds offset (i - half) * kBinPx.
struct Profile {
  int half = 0;
  std::vector<double> value;
  double at(double offset) const {  // linear between bin centres, 0 outside
    const double f = offset / kBinPx + half;
    if (f < 0 || f > 2 * half) return 0;
    return between(f, std::min(static_cast<int>(f), 2 * half - 1));
  }
  // The same as at() where offset is known to lie inside the bins, short
  // of the last bin centre.
  double inside(double offset) const {
    const double f = offset / kBinPx + half;
    return between(f, static_cast<int>(f));
  }
  // Linear between bins i and i + 1, at bin position f.
  double between(double f, int i) const {
    const double t = f - i;
    return (1 - t) * value[static_cast<std::size_t>(i)] + t * value[static_cast<std::size_t>(i) + 1];
  }
};

// Mirror-averaged (a trail has no sign), with the level of its outer
// quarter-pixel ends taken off, which removes what the local background
// left.
void symmetrise(Profile& p) {
  const int n = 2 * p.half + 1;
  for (int i = 0; i < p.half; ++i) {
    const double m = (p.value[static_cast<std::size_t>(i)] + p.value[static_cast<std::size_t>(n - 1 - i)]) / 2;
    p.value[static_cast<std::size_t>(i)] = p.value[static_cast<std::size_t>(n - 1 - i)] = m;
  }
  const int edge = std::max(1, std::min(p.half / 4, 4));
  double floor = 0;
  for (int i = 0; i < edge; ++i) floor += p.value[static_cast<std::size_t>(i)];
  floor /= edge;
  for (double& v : p.value) v -= floor;
}

// The box of length L convolved with q, at u: (1/L) * integral of q over
// [u - L/2, u + L/2], by Simpson's rule on `steps` steps of a tenth of a
// bin. q is 0 outside its bins, so only the nodes that can fall on them
// are visited (with a node to spare each side): the skipped terms would
// add exact zeros, so the sum is the same to the last bit.
struct BoxNodes {
  int steps;
  double hstep;
};

BoxNodes boxNodes(double length) {
  const int steps = std::max(2, 2 * static_cast<int>(std::ceil(length / (kBinPx / 10) / 2)));
  return {steps, length / steps};
}

// The inner nodes of one integral, first..last, and within them those two
// nodes in from either bound, a step inside the bins, whose reads need no
// bounds check.
struct NodeSpan {
  int first, last, inFirst, inLast;
};

NodeSpan nodeSpan(const Profile& q, double length, BoxNodes n, double u) {
  const double start = u - length / 2, reach = q.half * kBinPx;
  NodeSpan r{};
  r.first = static_cast<int>(std::clamp(std::floor((-reach - start) / n.hstep), 1.0, static_cast<double>(n.steps)));
  r.last = static_cast<int>(std::clamp(std::ceil((reach - start) / n.hstep), 0.0, n.steps - 1.0));
  r.inFirst = std::max(r.first + 2, 1);
  r.inLast = std::min(r.last - 2, n.steps - 1);
  return r;
}

// Simpson's inner terms k = from..to (any of them may read through at()).
double checkedTerms(const Profile& q, double length, BoxNodes n, double u, int from, int to, double s) {
  for (int k = from; k <= to; ++k) s += (k % 2 ? 4 : 2) * q.at(u - length / 2 + k * n.hstep);
  return s;
}

// That integral at u.
double boxed(const Profile& q, double length, double u) {
  if (length < 1e-6) return q.at(u);
  const BoxNodes n = boxNodes(length);
  const NodeSpan r = nodeSpan(q, length, n, u);
  double s = q.at(u - length / 2) + q.at(u + length / 2);
  const int headEnd = std::min(r.inFirst, r.last + 1);
  s = checkedTerms(q, length, n, u, r.first, headEnd - 1, s);
  int k = headEnd;
  for (; k <= r.inLast; ++k) s += (k % 2 ? 4 : 2) * q.inside(u - length / 2 + k * n.hstep);
  s = checkedTerms(q, length, n, u, k, r.last, s);
  return s * n.hstep / 3 / length;
}

// boxed() at two offsets at once: each sum still adds its own terms in
// their order, but the two run side by side, which a single sum's chain of
// additions cannot.
void boxedPair(const Profile& q, double length, double ua, double ub, double& ma, double& mb) {
  if (length < 1e-6) {
    ma = q.at(ua), mb = q.at(ub);
    return;
  }
  const BoxNodes n = boxNodes(length);
  const NodeSpan ra = nodeSpan(q, length, n, ua), rb = nodeSpan(q, length, n, ub);
  double sa = q.at(ua - length / 2) + q.at(ua + length / 2);
  double sb = q.at(ub - length / 2) + q.at(ub + length / 2);
  // Both read unchecked over the interiors' overlap; each reads its own
  // nodes before and after that through at().
  const int from = std::max(ra.inFirst, rb.inFirst), to = std::min(ra.inLast, rb.inLast);
  const int headA = std::min(from, ra.last + 1), headB = std::min(from, rb.last + 1);
  sa = checkedTerms(q, length, n, ua, ra.first, headA - 1, sa);
  sb = checkedTerms(q, length, n, ub, rb.first, headB - 1, sb);
  int tailA = headA, tailB = headB;
  if (from <= to) {
    for (int k = from; k <= to; ++k) {
      const double w = k % 2 ? 4 : 2;
      sa += w * q.inside(ua - length / 2 + k * n.hstep);
      sb += w * q.inside(ub - length / 2 + k * n.hstep);
    }
    tailA = tailB = to + 1;
  }
  sa = checkedTerms(q, length, n, ua, tailA, ra.last, sa);
  sb = checkedTerms(q, length, n, ub, tailB, rb.last, sb);
  ma = sa * n.hstep / 3 / length;
  mb = sb * n.hstep / 3 / length;
}

// Least-squares misfit of p against a * (box_L conv q), a free. `pp`: the
// sum of p's squares, the same for every L.
double misfit(const Profile& p, const Profile& q, double length, double pp) {
  double pm = 0, mm = 0;
  const auto add = [&](int i, double m) {
    const double v = p.value[static_cast<std::size_t>(i)];
    pm += v * m;
    mm += m * m;
  };
  int i = 0;
  for (; i + 1 <= 2 * p.half; i += 2) {
    double ma = 0, mb = 0;
    boxedPair(q, length, (i - p.half) * kBinPx, (i + 1 - p.half) * kBinPx, ma, mb);
    add(i, ma);
    add(i + 1, mb);
  }
  if (i <= 2 * p.half) add(i, boxed(q, length, (i - p.half) * kBinPx));
  return mm > 0 ? pp - pm * pm / mm : pp;
}

// A coarse scan over L, then golden-section refinement around the best.
double bestLength(const Profile& p, const Profile& q) {
  double pp = 0;
  for (const double v : p.value) pp += v * v;
  const double maxLength = 2 * p.half * kBinPx;
  double best = 0, bestMisfit = misfit(p, q, 0, pp);
  for (double length = 0.5; length <= maxLength; length += 0.5) {
    const double m = misfit(p, q, length, pp);
    if (m < bestMisfit) bestMisfit = m, best = length;
  }
  double lo = std::max(0.0, best - 0.5), hi = std::min(maxLength, best + 0.5);
  constexpr double kGolden = 0.6180339887498949;
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double fa = misfit(p, q, a, pp), fb = misfit(p, q, b, pp);
  for (int k = 0; k < 30; ++k) {
    if (fa < fb) {
      hi = b, b = a, fb = fa, a = hi - kGolden * (hi - lo), fa = misfit(p, q, a, pp);
    } else {
      lo = a, a = b, fa = fb, b = lo + kGolden * (hi - lo), fb = misfit(p, q, b, pp);
    }
  }
  return (lo + hi) / 2;
}

// Full width at half maximum of a symmetric profile peaking at its centre.
double fullWidthHalfMax(const Profile& q) {
  const double peak = q.value[static_cast<std::size_t>(q.half)];
  if (!(peak > 0)) return 0;
  for (int i = q.half; i < 2 * q.half; ++i) {
    const double a = q.value[static_cast<std::size_t>(i)], b = q.value[static_cast<std::size_t>(i) + 1];
    if (b <= peak / 2) {
      const double t = a > b ? (a - peak / 2) / (a - b) : 0;
      return 2 * ((i - q.half) + t) * kBinPx;
    }
  }
  return 2 * q.half * kBinPx;
}

}  // namespace

ProfileFit fitTrailProfile(const filter::PictureSource& picture, const std::vector<Star>& stars, double angleDeg,
                           double alongVar, double acrossVar) {
  ProfileFit out;
  const double ux = std::cos(angleDeg * kPi / 180), uy = std::sin(angleDeg * kPi / 180);
  const double across = std::sqrt(std::max(0.0, acrossVar));
  const double momentHalf = std::sqrt(3 * std::max(0.0, alongVar - acrossVar));
  // The cut-out: the detected part of a star is its brighter core, so it
  // reaches well past the moments on every side, into the sky around.
  const double halfAcross = 5 * across + 3;
  const double halfAlong = 1.5 * momentHalf + halfAcross;
  const double frame = 3;  // the ring outside it that gives the background
  const int binsAlong = static_cast<int>(std::ceil(halfAlong / kBinPx));
  const int binsAcross = static_cast<int>(std::ceil(halfAcross / kBinPx));
  const double reachX = std::fabs(ux) * (halfAlong + frame) + std::fabs(uy) * (halfAcross + frame) + 1;
  const double reachY = std::fabs(uy) * (halfAlong + frame) + std::fabs(ux) * (halfAcross + frame) + 1;
  const std::int32_t w = picture.widthPx(), h = picture.heightPx();

  std::vector<const Star*> chosen;
  for (const Star& s : stars)
    if (s.x - reachX >= 0 && s.y - reachY >= 0 && s.x + reachX < w - 1 && s.y + reachY < h - 1) chosen.push_back(&s);
  if (chosen.size() > kMaxStacked) {
    std::nth_element(chosen.begin(), chosen.begin() + kMaxStacked, chosen.end(),
                     [](const Star* a, const Star* b) { return a->flux > b->flux; });
    chosen.resize(kMaxStacked);
  }
  if (chosen.empty()) return out;

  // Per star and bin, the mean normalised level; stacked bin by bin.
  const std::size_t nAlong = 2 * static_cast<std::size_t>(binsAlong) + 1, nAcross = 2 * static_cast<std::size_t>(binsAcross) + 1;
  std::vector<std::vector<double>> stackAlong(nAlong), stackAcross(nAcross);
  // Levels as the star finder measures them (red + green + blue, or the
  // picture's own).
  std::vector<float> row;
  std::vector<std::uint8_t> flags;
  std::vector<filter::ColourWord> words;
  std::vector<double> ring, sumA(nAlong), sumC(nAcross);
  std::vector<int> cntA(nAlong), cntC(nAcross);
  struct Pixel {
    double u, v, level;
  };
  std::vector<Pixel> inside;
  for (const Star* s : chosen) {
    const auto x0 = static_cast<std::int32_t>(std::floor(s->x - reachX)), x1 = static_cast<std::int32_t>(std::ceil(s->x + reachX));
    const auto y0 = static_cast<std::int32_t>(std::floor(s->y - reachY)), y1 = static_cast<std::int32_t>(std::ceil(s->y + reachY));
    row.resize(static_cast<std::size_t>(x1 - x0 + 1));
    flags.resize(row.size());
    ring.clear();
    inside.clear();
    for (std::int32_t y = y0; y <= y1; ++y) {
      readLevelRow(picture, y, x0, x1 - x0 + 1, row.data(), flags.data(), 255, words);
      for (std::int32_t x = x0; x <= x1; ++x) {
        const double dx = x - s->x, dy = y - s->y;
        const double u = dx * ux + dy * uy, v = -dx * uy + dy * ux;
        const double au = std::fabs(u), av = std::fabs(v);
        if (au > halfAlong + frame || av > halfAcross + frame) continue;
        const double level = row[static_cast<std::size_t>(x - x0)];
        if (au > halfAlong || av > halfAcross) ring.push_back(level);
        else inside.push_back({u, v, level});
      }
    }
    const double background = median(ring);
    double flux = 0;
    for (const Pixel& p : inside) flux += p.level - background;
    if (!(flux > 0)) continue;
    std::fill(sumA.begin(), sumA.end(), 0.0);
    std::fill(sumC.begin(), sumC.end(), 0.0);
    std::fill(cntA.begin(), cntA.end(), 0);
    std::fill(cntC.begin(), cntC.end(), 0);
    for (const Pixel& p : inside) {
      const double value = (p.level - background) / flux;
      const auto i = static_cast<std::size_t>(std::lround(p.u / kBinPx) + binsAlong);
      const auto j = static_cast<std::size_t>(std::lround(p.v / kBinPx) + binsAcross);
      if (i < nAlong) sumA[i] += value, ++cntA[i];
      if (j < nAcross) sumC[j] += value, ++cntC[j];
    }
    for (std::size_t i = 0; i < nAlong; ++i)
      if (cntA[i]) stackAlong[i].push_back(sumA[i] / cntA[i]);
    for (std::size_t j = 0; j < nAcross; ++j)
      if (cntC[j]) stackAcross[j].push_back(sumC[j] / cntC[j]);
    ++out.starsStacked;
  }
  if (out.starsStacked == 0) return out;

  Profile along{binsAlong, std::vector<double>(nAlong)}, acrossProfile{binsAcross, std::vector<double>(nAcross)};
  for (std::size_t i = 0; i < nAlong; ++i) along.value[i] = median(stackAlong[i]);
  for (std::size_t j = 0; j < nAcross; ++j) acrossProfile.value[j] = median(stackAcross[j]);
  symmetrise(along);
  symmetrise(acrossProfile);
  out.fwhmPx = fullWidthHalfMax(acrossProfile);

  out.lengthPx = bestLength(along, acrossProfile);
  return out;
}

}  // namespace destreak::stars
