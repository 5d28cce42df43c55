#include "ui/screen_stretch.h"

#include <algorithm>
#include <cmath>

#include "ui/workbench_picture.h"

namespace destreak {
namespace {

constexpr double kShadowsMads = -2.8;
constexpr double kTargetBackground = 0.25;
constexpr double kMadToSigma = 1.4826;
constexpr int kLutSize = 65536;

// Every how many pixels the statistics read, in each direction.
int gridStep(QSize size) {
  const double pixels = static_cast<double>(size.width()) * size.height();
  return std::max(1, static_cast<int>(std::sqrt(pixels / 1.0e6)));
}

}  // namespace

double midtonesTransfer(double m, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (m == x) return 0.5;
  return ((m - 1) * x) / ((2 * m - 1) * x - m);
}

double stretched(const ChannelStretch& s, double x) {
  const double span = s.white - s.black;
  if (span <= 0) return x >= s.white ? 1 : 0;
  return midtonesTransfer(s.mid, std::clamp((x - s.black) / span, 0.0, 1.0));
}

std::vector<ChannelStatistics> channelStatistics(const WorkbenchPicture& picture) {
  const QSize size = picture.size();
  const int step = gridStep(size);
  std::vector<ChannelStatistics> out;
  std::vector<double> values;
  for (int c = 0; c < picture.channels(); ++c) {
    values.clear();
    for (int y = step / 2; y < size.height(); y += step) {
      for (int x = step / 2; x < size.width(); x += step) values.push_back(picture.normalised(x, y, c));
    }
    ChannelStatistics s;
    if (!values.empty()) {
      auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
      std::nth_element(values.begin(), mid, values.end());
      s.median = *mid;
      for (double& v : values) v = std::abs(v - s.median);
      std::nth_element(values.begin(), mid, values.end());
      s.mad = *mid;
    }
    out.push_back(s);
  }
  return out;
}

ScreenStretch autoStretch(const std::vector<ChannelStatistics>& statistics, bool linked) {
  auto one = [](ChannelStatistics s) {
    ChannelStretch out;
    out.black = std::clamp(s.median + kShadowsMads * kMadToSigma * s.mad, 0.0, 1.0);
    // A flat picture (no spread) keeps the black at its level.
    if (s.mad == 0) out.black = 0;
    const double above = s.median - out.black;
    out.mid = above > 0 ? std::clamp(midtonesTransfer(kTargetBackground, above), 1e-6, 1 - 1e-6) : 0.5;
    return out;
  };
  ScreenStretch out;
  if (statistics.empty()) return out;
  if (linked || statistics.size() == 1) {
    ChannelStatistics mean;
    for (const ChannelStatistics& s : statistics) {
      mean.median += s.median / static_cast<double>(statistics.size());
      mean.mad += s.mad / static_cast<double>(statistics.size());
    }
    out.channels.fill(one(mean));
  } else {
    for (std::size_t c = 0; c < 3; ++c) out.channels[c] = one(statistics[std::min(c, statistics.size() - 1)]);
  }
  return out;
}

QImage renderStretched(const WorkbenchPicture& picture, const ScreenStretch& stretch) {
  const QSize size = picture.size();
  QImage out(size, QImage::Format_RGB32);
  if (out.isNull()) return out;
  std::vector<std::array<std::uint8_t, kLutSize>> lut(3);
  for (std::size_t c = 0; c < 3; ++c) {
    for (int i = 0; i < kLutSize; ++i) {
      const double x = i / double(kLutSize - 1);
      const double y = stretch.on ? stretched(stretch.channels[c], x) : x;
      lut[c][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(y * 255));
    }
  }
  const bool grey = picture.channels() == 1;
  auto index = [](double v) { return static_cast<std::size_t>(std::lround(v * (kLutSize - 1))); };
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      if (grey) {
        const std::size_t i = index(picture.normalised(x, y, 0));
        line[x] = qRgb(lut[0][i], lut[1][i], lut[2][i]);
      } else {
        line[x] = qRgb(lut[0][index(picture.normalised(x, y, 0))], lut[1][index(picture.normalised(x, y, 1))],
                       lut[2][index(picture.normalised(x, y, 2))]);
      }
    }
  }
  return out;
}

std::vector<std::uint32_t> histogramOf(const WorkbenchPicture& picture) {
  std::vector<std::uint32_t> bins(256, 0);
  const QSize size = picture.size();
  const int step = gridStep(size);
  for (int y = step / 2; y < size.height(); y += step) {
    for (int x = step / 2; x < size.width(); x += step) {
      for (int c = 0; c < picture.channels(); ++c) {
        ++bins[static_cast<std::size_t>(std::lround(picture.normalised(x, y, c) * 255))];
      }
    }
  }
  return bins;
}

}  // namespace destreak
