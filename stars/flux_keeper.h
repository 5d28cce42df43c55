// What --star-mask and --keep-flux do inside each piece of the star mask
// after the darkest pass.
//
// Each connected piece of the mask is a star (or a few close together). The
// darkest of 2d noisy samples lies below the sky and streaks it along the
// step, so only where the star's light is does the piece take the pass's
// result: a soft weight from the star's light before (the source smoothed
// over 3 x 3, from half to one noise level above the sky) mixes the pass's
// result, its sky brought back to the level of the untouched pixels around
// the piece, with the source's own pixels. The sky inside a piece keeps the
// source's texture; a pixel of weight 0 is the source's exactly.
//
// With --keep-flux the light the pass
// took is given back as a round profile (a Gaussian of the stars' width
// across the trail) at each star's centre, not by scaling what is there, so
// neither noise nor trail remnants grow, and a faint star the pass had
// erased comes back round; the star's light, the pass's and the profile's,
// in the channels' ratios of the star before, so the colour stays. A star whose profile would pass
// full scale gets the profile scaled to fit (its shape kept, its flux not
// whole); restore() counts them.
//
// Without --keep-flux a star the pass would lose to the finder (too few of
// its pixels left as bright as the faintest it was detected on) still gets
// its light back so; one still lost keeps the source's pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "filter/picture_view.h"
#include "stars/star_finder.h"
#include "stars/star_mask.h"

namespace destreak::stars {

// FluxKeeper reads and writes a picture as its colour channels' values: a
// colour word's three bytes (full scale 255), or a deep picture's samples.
class ChannelRows {
 public:
  virtual ~ChannelRows() = default;
  virtual std::int32_t widthPx() const = 0;
  virtual std::int32_t heightPx() const = 0;
  virtual int channels() const = 0;  // 1 (grey) or 3
  // Where a restored star must stop; infinity where the format has none.
  virtual double fullScale() const = 0;
  // Pixels (x0 .. x0+n-1, y), their channels interleaved.
  virtual void read(std::int32_t y, std::int32_t x0, std::int32_t n, double* out) const = 0;
  // The same back, rounded and clipped to what the picture holds; only
  // called on a picture that can be written.
  virtual void write(std::int32_t y, std::int32_t x0, std::int32_t n, const double* in) = 0;
};

// The width (Gaussian sigma, px) of the profile a star's lost light comes
// back in: the stars' median width across the trail from their moments,
// which the detection threshold cuts short (about 0.8 of the true width).
double restoredSigmaPx(const std::vector<Star>& stars);

// The sky's channels under a piece of the mask: a plane.
struct SkyPlane {
  double cx = 0, cy = 0;
  double a[3] = {0, 0, 0}, bx[3] = {0, 0, 0}, by[3] = {0, 0, 0};
  double noise = 0;  // of a level, round it
  double at(int c, double x, double y) const { return a[c] + bx[c] * (x - cx) + by[c] * (y - cy); }
  double level(int channels, double x, double y) const {
    double sum = at(0, x, y);
    for (int c = 1; c < channels; ++c) sum += at(c, x, y);
    return sum;
  }
};

class FluxKeeper {
 public:
  // `footprints`: the stars' own pixels (StarCensus::footprints), inside
  // the mask; each connected group is one star.
  FluxKeeper(const filter::PictureSource& before, const StarMask& mask, const std::vector<PixelRun>& footprints,
             double sigmaPx);
  FluxKeeper(const ChannelRows& before, const StarMask& mask, const std::vector<PixelRun>& footprints,
             double sigmaPx);
  // Returns how many stars had their profile scaled to fit full scale
  // (always 0 without keepFlux).
  std::int64_t restore(filter::PictureSink& after, bool keepFlux) const;
  std::int64_t restore(ChannelRows& after, bool keepFlux) const;

 private:
  struct Blob {
    double x = 0, y = 0;
    double share = 0;                    // of the piece's light before
    double ratio[3] = {1, 0, 0};         // channels' share of the core's light
    double norm = 1;                     // the profile's sum over the piece
    std::int64_t areaPx = 0;             // its footprint's pixels
    double floor = 1e300;                // its footprint's faintest pixel's light
    std::int32_t x0 = INT32_MAX, x1 = 0, y0 = INT32_MAX, y1 = 0;  // its footprint's box
  };
  // A piece's stars by cells as wide as a profile's reach: a pixel visits
  // only those of its own cell and the eight round it, so a crowded piece
  // of thousands of stars costs no more a pixel than a lone one.
  struct BlobCells {
    std::int32_t cellPx = 1, x0 = 0, y0 = 0, cols = 0, rows = 0;
    std::vector<std::uint32_t> start, blobs;  // cell c's stars: blobs[start[c] .. start[c + 1])
    template <class F>
    void near(std::int32_t x, std::int32_t y, F&& f) const {
      if (cols == 0) return;
      const std::int32_t cx = std::clamp((x - x0) / cellPx, 0, cols - 1), cy = std::clamp((y - y0) / cellPx, 0, rows - 1);
      for (std::int32_t j = std::max(0, cy - 1); j <= std::min(rows - 1, cy + 1); ++j)
        for (std::int32_t i = std::max(0, cx - 1); i <= std::min(cols - 1, cx + 1); ++i) {
          const auto c = static_cast<std::size_t>(j) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(i);
          for (std::uint32_t k = start[c]; k < start[c + 1]; ++k) f(static_cast<std::size_t>(blobs[k]));
        }
    }
  };
  struct Piece {
    std::vector<PixelRun> runs;
    std::vector<std::size_t> runStart;  // each run's first pixel in `before` and `weight`
    // The source's channels, run after run: kept whole (an Int32 sample
    // does not fit a float), so that a pixel of weight 0 is the source's.
    std::vector<double> before;
    std::vector<float> weight;  // per pixel, run after run: 1 takes the pass's result
    std::vector<Blob> blobs;
    BlobCells cells;
    SkyPlane sky;
    double flux = 0;   // level sum above the sky
    double noise = 0;  // of a level, around the piece
    bool measured = false;  // enough sky round it to measure
  };
  struct Fix;
  void shape(const Piece& p, const Fix& fix, std::size_t run, std::size_t at, double* values) const;

  std::vector<Piece> pieces_;
  int channels_ = 3;
  double sigmaPx_ = 1;
};

}  // namespace destreak::stars
