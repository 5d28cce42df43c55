// Star fields made inside the tests: round Gaussian stars on a noisy sky,
// optionally trailed the way the filter undoes it, by a running maximum of
// the star over the positions along a segment.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/picture_view.h"

namespace destreak::stars::testing {

// A picture held as colour words in memory.
class MemoryView : public filter::PictureSink {
 public:
  MemoryView(std::int32_t w, std::int32_t h) : w_(w), h_(h), words_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  std::int32_t widthPx() const override { return w_; }
  std::int32_t heightPx() const override { return h_; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override { return words_[index(x, y)]; }
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord c) override { words_[index(x, y)] = c; }

 private:
  std::size_t index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
  }
  std::int32_t w_, h_;
  std::vector<filter::ColourWord> words_;
};

struct FieldSpec {
  std::int32_t widthPx = 256, heightPx = 256;
  int stars = 60;
  double sigmaPx = 1.2;           // star profile
  double peakMin = 40, peakMax = 140;  // per channel, above the sky
  double trailX = 0, trailY = 0;  // the segment each star is drawn out along
  double sky = 30, skySlopePerPx = 0.05, noise = 2.5;  // per channel
  std::uint32_t seed = 1;
};

MemoryView makeField(const FieldSpec& spec);

}  // namespace destreak::stars::testing
