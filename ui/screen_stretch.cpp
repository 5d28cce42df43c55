/*
 * Turns a picture's samples into screen pixels through one tone curve per channel, and can work
 * that curve out from the picture itself. channelStatistics() measures a median and a spread,
 * autoStretch() makes the black and midtone points from them, and renderStretched() bakes the
 * points into tables and looks up every sample. histogramOf() reads the same grid of pixels as the
 * statistics. No state is kept between calls.
 */
#include "ui/screen_stretch.h"

#include <algorithm>
#include <cmath>

#include "codecs/sample_picture.h"
#include "ui/workbench_picture.h"

namespace destreak {
namespace {

constexpr double kShadowsMads = -2.8;
constexpr double kTargetBackground = 0.25;
// For normally distributed values the standard deviation is about 1.4826 times the median absolute
// deviation.
constexpr double kMadToSigma = 1.4826;
constexpr int kLutSize = 65536;

// Every how many pixels the statistics read, in each direction.
int gridStep(QSize size) {
  const double pixels = static_cast<double>(size.width()) * size.height();
  // Rounding down makes the grid denser rather than sparser: 7000 x 5000 gives sqrt(35) = 5.9, so
  // step 5 and 1400 x 1000 pixels read.
  return std::max(1, static_cast<int>(std::sqrt(pixels / 1.0e6)));
}

}  // namespace

// For m strictly between 0 and 1 the denominator stays negative over the whole range of x, so the
// division is sound. With m = 0.25 and x = 0.5 it is -0.375 / -0.5 = 0.75: a low midtone
// brightens.
double midtonesTransfer(double m, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (m == x) return 0.5;
  return ((m - 1) * x) / ((2 * m - 1) * x - m);
}

double stretched(const ChannelStretch& s, double x) {
  const double span = s.white - s.black;
  // Black and white at the same place make a hard step instead of a division by zero.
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
      // Only the middle element has to be in its place, so nth_element() does without a full sort;
      // an even count takes the upper of the two middle values. The deviations then overwrite the
      // values, whose order no longer matters: 1, 2, 9 has median 2, deviations 1, 0, 7 and so a
      // MAD of 1.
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
    // The transfer function undoes itself in its midtone: the m that sends x to t is
    // midtonesTransfer(t, x). For x = 0.04 and t = 0.25 that is 0.03 / 0.27 = 0.111, and
    // midtonesTransfer(0.111, 0.04) gives 0.25 again. The clamp keeps the midtone off 0 and 1; a
    // median at black gets the neutral 0.5.
    out.mid = above > 0 ? std::clamp(midtonesTransfer(kTargetBackground, above), 1e-6, 1 - 1e-6) : 0.5;
    return out;
  };
  ScreenStretch out;
  // The default points (0, 0.5, 1) are a straight line.
  if (statistics.empty()) return out;
  if (linked || statistics.size() == 1) {
    ChannelStatistics mean;
    for (const ChannelStatistics& s : statistics) {
      mean.median += s.median / static_cast<double>(statistics.size());
      mean.mad += s.mad / static_cast<double>(statistics.size());
    }
    out.channels.fill(one(mean));
  } else {
    // With fewer than three channels the last one's stretch fills the remaining places.
    for (std::size_t c = 0; c < 3; ++c) out.channels[c] = one(statistics[std::min(c, statistics.size() - 1)]);
  }
  return out;
}

QImage renderStretched(const WorkbenchPicture& picture, const ScreenStretch& stretch) {
  const QSize size = picture.size();
  QImage out(size, QImage::Format_RGB32);
  if (out.isNull()) return out;
  std::vector<std::array<std::uint8_t, kLutSize>> lut(3);
  // Takes v on [0, 1] only; a larger value would index past the table.
  auto index = [](double v) { return static_cast<std::size_t>(std::lround(v * (kLutSize - 1))); };
  for (std::size_t c = 0; c < 3; ++c) {
    for (int i = 0; i < kLutSize; ++i) {
      const double x = i / double(kLutSize - 1);
      const double y = stretch.on ? stretched(stretch.channels[c], x) : x;
      lut[c][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(y * 255));
    }
  }
  const int channels = picture.channels();
  const SamplePicture* samples = picture.samples();
  if (samples == nullptr) {
    // A BMP's levels: one table look-up per sample.
    for (int y = 0; y < size.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        line[x] = qRgb(lut[0][index(picture.normalised(x, y, 0))], lut[1][index(picture.normalised(x, y, 1))],
                       lut[2][index(picture.normalised(x, y, 2))]);
      }
    }
    return out;
  }
  // The samples by their own type, a row at a time: one multiply-add, a
  // clamp and a look-up per sample (a 7000 x 5000 frame is 105 million).
  const double toTable = (kLutSize - 1) * samples->scale / (picture.rangeHigh() - picture.rangeLow());
  // Two linear steps folded into one: raw * scale + zero, then the range mapped to 0..65535. With
  // scale 1, zero 32768 and a range of 0 to 65535, toTable is 1 and offset 32768, so a raw -32768
  // lands on entry 0.
  const double offset = (kLutSize - 1) * (samples->zero - picture.rangeLow()) / (picture.rangeHigh() - picture.rangeLow());
  // The argument's value is unused; its type picks T, so the type is chosen once per picture and
  // not per sample.
  auto run = [&](auto typed) {
    using T = decltype(typed);
    const auto* origin = reinterpret_cast<const T*>(samples->origin());
    // Strides count samples of T, not bytes, as they are added to a T pointer.
    const std::ptrdiff_t px = samples->pixelStride(), row = samples->rowStride(), plane = samples->planeStride();
    for (int y = 0; y < size.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      std::uint8_t level[3] = {};
      for (int x = 0; x < size.width(); ++x) {
        const T* at = origin + y * row + x * px;
        for (int c = 0; c < channels; ++c) {
          // The limits are tested before the cast because converting an out-of-range double to an
          // integer is undefined.
          const double v = static_cast<double>(at[c * plane]) * toTable + offset;
          // NaN (a FITS blank) shows black.
          const std::size_t i = v > 0 ? (v < kLutSize - 1 ? static_cast<std::size_t>(v + 0.5) : kLutSize - 1) : 0;
          level[c] = lut[static_cast<std::size_t>(c)][i];
        }
        // Grey shows through the first channel's table.
        line[x] = channels == 1 ? qRgb(level[0], level[0], level[0]) : qRgb(level[0], level[1], level[2]);
      }
    }
  };
  switch (samples->shape().kind) {
    case SampleType::UInt8: run(std::uint8_t{}); break;
    case SampleType::UInt16: run(std::uint16_t{}); break;
    case SampleType::Int16: run(std::int16_t{}); break;
    case SampleType::Int32: run(std::int32_t{}); break;
    case SampleType::Float32: run(float{}); break;
    case SampleType::Float64: run(double{}); break;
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
        // Each channel adds its own count, so an RGB pixel counts three times. Value 1 falls in
        // bin 255, the last.
        ++bins[static_cast<std::size_t>(std::lround(picture.normalised(x, y, c) * 255))];
      }
    }
  }
  return bins;
}

}  // namespace destreak
