// Small in-memory pictures for the filter tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/progress_caption.h"
#include "filter/passes.h"

namespace destreak::filter::testing {

// A picture held as colour words, row after row. Any access outside it
// throws std::out_of_range; writes are counted.
class MemoryPicture : public PictureSink {
 public:
  MemoryPicture(std::int32_t w, std::int32_t h, ColourWord fill = 0);
  MemoryPicture(std::int32_t w, std::int32_t h, std::vector<ColourWord> pixels);
  MemoryPicture(const MemoryPicture& other);

  std::int32_t widthPx() const override { return w_; }
  std::int32_t heightPx() const override { return h_; }
  ColourWord pixel(std::int32_t x, std::int32_t y) const override;
  void setPixel(std::int32_t x, std::int32_t y, ColourWord colour) override;
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, ColourWord* out) const override;
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const ColourWord* in) override;
  void readColumn(std::int32_t x, std::int32_t y0, std::int32_t n, ColourWord* out) const override;
  void writeColumn(std::int32_t x, std::int32_t y0, std::int32_t n, const ColourWord* in) override;

  ColourWord& at(std::int32_t x, std::int32_t y) { return px_[index(x, y)]; }
  ColourWord at(std::int32_t x, std::int32_t y) const { return px_[index(x, y)]; }
  const std::vector<ColourWord>& pixels() const { return px_; }
  long writes() const { return writes_.load(); }
  bool operator==(const MemoryPicture& o) const { return w_ == o.w_ && h_ == o.h_ && px_ == o.px_; }

 private:
  std::size_t index(std::int32_t x, std::int32_t y) const;
  void checkRun(std::int32_t x, std::int32_t y, std::int32_t nx, std::int32_t ny) const;
  std::int32_t w_, h_;
  std::vector<ColourWord> px_;
  std::atomic<long> writes_{0};
};

// An icon: it has a size but every pixel access fails as the picture holder
// fails for a graphic that is not a bitmap. Accesses are counted.
class IconPicture : public PictureSink {
 public:
  IconPicture(std::int32_t w, std::int32_t h) : w_(w), h_(h) {}
  std::int32_t widthPx() const override { return w_; }
  std::int32_t heightPx() const override { return h_; }
  ColourWord pixel(std::int32_t, std::int32_t) const override { fail(); }
  void setPixel(std::int32_t, std::int32_t, ColourWord) override { fail(); }
  void readRow(std::int32_t, std::int32_t, std::int32_t, ColourWord*) const override { fail(); }
  void writeRow(std::int32_t, std::int32_t, std::int32_t, const ColourWord*) override { fail(); }
  void readColumn(std::int32_t, std::int32_t, std::int32_t, ColourWord*) const override { fail(); }
  void writeColumn(std::int32_t, std::int32_t, std::int32_t, const ColourWord*) override { fail(); }
  long accesses() const { return accesses_.load(); }

 private:
  [[noreturn]] void fail() const;
  std::int32_t w_, h_;
  mutable std::atomic<long> accesses_{0};
};

// Progress as a pass reports it, in the window's caption words, with
// consecutive repeats dropped (a pass may leave them out).
struct CaptionLog {
  std::vector<std::string> texts;
  ProgressFn fn() {
    return [this](Phase phase, int percent) {
      std::string t = progressCaption(phase, percent);
      if (texts.empty() || texts.back() != t) texts.push_back(std::move(t));
    };
  }
};

// Two pairs of planes, one for the engine and one for the transcription.
// Before a case both get the same garbage in the columns it can reach, with
// levels far below any real one, so that a cell read outside the picture
// wins a search and shows up as a difference.
struct TwinPlanes {
  static TwinPlanes& shared();
  Planes engine, reference;
  // The region is the first `columns` columns, in each the first `rows`
  // rows and the last 8 (where a read one row above a column lands).
  void scramble(std::int32_t columns, std::uint32_t seed, std::int32_t rows = kMaxPictureHeight);
  // The first differing cell of the region, or "".
  std::string difference(std::int32_t columns, std::int32_t rows = kMaxPictureHeight);
};

// RGB colour word.
constexpr ColourWord rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

}  // namespace destreak::filter::testing

namespace destreak::filter::testing {

// What an Apply (sampling pass, then darkest-pixel pass) left.
struct Outcome {
  MemoryPicture picture;
  std::vector<std::string> captions;
  std::string error;  // "<class>: <message>", or "" when both passes ran
};

// Runs both passes on a copy of `start` through the engine (with `threads`)
// and through the transcription, on twin planes scrambled alike, and checks
// that pixels, planes, captions and error agree. Returns the engine's.
Outcome applyBoth(const MemoryPicture& start, std::int32_t stepX, std::int32_t stepY, int threads,
                  std::uint32_t seed = 1);

// The error a call throws, as "<class>: <message>"; "" when none.
template <class F>
std::string errorOf(F&& f);

}  // namespace destreak::filter::testing

#include "platform/errors.h"
#include <stdexcept>

template <class F>
std::string destreak::filter::testing::errorOf(F&& f) {
  try {
    f();
  } catch (const destreak::Exception& e) {
    return std::string(e.className()) + ": " + e.message();
  } catch (const std::exception& e) {
    return std::string("unexpected: ") + e.what();
  }
  return "";
}
