// The display stretch: a linear frame's sky sits a few percent above black
// and would show black, so the view maps each channel through a black
// point, a midtone and a white point (the midtones transfer function) on
// its way to the screen. Only what is drawn changes; the samples never do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QImage>

namespace destreak {

class WorkbenchPicture;

// On [0, 1] of the picture's range; `mid` is the midtone balance: the input
// (after black and white) that maps to one half.
struct ChannelStretch {
  double black = 0, mid = 0.5, white = 1;
  bool operator==(const ChannelStretch&) const = default;
};

struct ScreenStretch {
  bool on = true;
  std::array<ChannelStretch, 3> channels{};
};

// The midtones transfer function: 0 -> 0, m -> 1/2, 1 -> 1.
double midtonesTransfer(double m, double x);
double stretched(const ChannelStretch& s, double x);

// Per channel: the median and the median absolute deviation, from a grid of
// at most about a million pixels.
struct ChannelStatistics {
  double median = 0, mad = 0;
};
std::vector<ChannelStatistics> channelStatistics(const WorkbenchPicture& picture);

// The automatic stretch: black 2.8 normalised MADs below the median, the
// midtone that puts the median at a quarter of the screen's range. Linked:
// one stretch from the channels' mean statistics, so colours keep their
// balance.
ScreenStretch autoStretch(const std::vector<ChannelStatistics>& statistics, bool linked);

// The picture as the screen shows it, RGB32, through a table of 65536
// entries per channel; the stretch off draws the range linearly.
QImage renderStretched(const WorkbenchPicture& picture, const ScreenStretch& stretch);

// 256 bins of the normalised values of every channel, from the same grid.
std::vector<std::uint32_t> histogramOf(const WorkbenchPicture& picture);

}  // namespace destreak
