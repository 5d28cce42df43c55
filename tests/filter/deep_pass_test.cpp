// The deep pass against its transcription on small random pictures of every
// sample type and layout, and against the BMP engine on 8-bit RGB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filter/band_filter.h"
#include "filter/deep_passes.h"
#include "filter/deep_reference_pass.h"
#include "test_pictures.h"

namespace destreak::filter {
namespace {

using testing::errorOf;

// Storage for a picture and the layout that describes it.
struct DeepPicture {
  SampleLayout layout;
  std::vector<unsigned char> bytes;
  // Counted in samples, not bytes, from the start of `bytes` to the top-left pixel. Because it is
  // an index and not a pointer, a copied DeepPicture points into its own storage.
  std::ptrdiff_t originSample = 0;

  void* origin() { return bytes.data() + originSample * static_cast<std::ptrdiff_t>(sampleBytes(layout.type)); }
  ConstSamples view() const {
    return {layout, bytes.data() + originSample * static_cast<std::ptrdiff_t>(sampleBytes(layout.type))};
  }
  Samples mutableView() { return {layout, origin()}; }
};

enum class Order { Interleaved, Planar };

// Allocates a zeroed picture with no gaps between rows or planes. The strides count samples, so
// the same layout arithmetic serves every sample type. A width or height of 0 gives empty storage.
DeepPicture makePicture(SampleType type, std::int32_t w, std::int32_t h, std::int32_t channels,
                        std::int32_t levelChannels, Order order, bool bottomUp) {
  DeepPicture p;
  SampleLayout& l = p.layout;
  l.type = type, l.widthPx = w, l.heightPx = h, l.channels = channels, l.levelChannels = levelChannels;
  if (order == Order::Interleaved) {
    l.pixelStride = channels, l.rowStride = std::ptrdiff_t{w} * channels, l.planeStride = 1;
  } else {
    l.pixelStride = 1, l.rowStride = w, l.planeStride = std::ptrdiff_t{w} * h;
  }
  // With w = 4, h = 3 and one channel, the origin becomes sample 8 and the row stride -4, so y = 2
  // lands on sample 0. The plane stride stays positive: each plane is flipped within itself.
  // Without the test for h, an empty picture would get an origin before its storage.
  if (bottomUp && h > 0) {  // as FITS stores it: the first stored row is the bottom one
    p.originSample = (std::ptrdiff_t{h} - 1) * l.rowStride;
    l.rowStride = -l.rowStride;
  }
  p.bytes.resize(static_cast<std::size_t>(w) * h * channels * sampleBytes(type));
  return p;
}

// Fills the samples in storage order, so a run of equal values can start in the middle of a pixel
// when the channels are interleaved.
template <class T>
void fillRandom(DeepPicture& p, std::mt19937& random) {
  // Few distinct values so that ties decide; floats get NaN, infinities
  // and both zeros, and some blocks entirely NaN.
  std::vector<T> values;
  if constexpr (std::is_floating_point_v<T>) {
    values = {T(0), T(-0.0), T(1.5), T(-2), T(3), T(1e30), std::numeric_limits<T>::infinity(),
              -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN()};
  } else {
    values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1), T(2), T(7), T(100)};
  }
  // Takes a prefix of `values`, from two of them up to the whole list. A float picture with two
  // holds just 0 and -0, which compare equal but differ in their bytes, so a wrong choice among
  // ties still shows. NaN is last in the list and is drawn here only when the whole list is in
  // use.
  const std::size_t distinct = 2 + random() % (values.size() - 1);
  T* samples = reinterpret_cast<T*>(p.bytes.data());
  const std::size_t count = p.bytes.size() / sizeof(T);
  for (std::size_t i = 0; i < count; ++i) samples[i] = values[random() % distinct];
  if constexpr (std::is_floating_point_v<T>) {
    // `count > 0` keeps the remainder below from dividing by zero. The patch is at most a quarter
    // of the samples and is cut off at the end of the storage.
    if (random() % 2 && count > 0) {  // a NaN patch
      const std::size_t from = random() % count, len = random() % (count / 4 + 1);
      for (std::size_t i = from; i < std::min(count, from + len); ++i) samples[i] = std::numeric_limits<T>::quiet_NaN();
    }
  }
}

void fillRandom(DeepPicture& p, std::mt19937& random) {
  switch (p.layout.type) {
    case SampleType::UInt8: return fillRandom<std::uint8_t>(p, random);
    case SampleType::UInt16: return fillRandom<std::uint16_t>(p, random);
    case SampleType::Int16: return fillRandom<std::int16_t>(p, random);
    case SampleType::Int32: return fillRandom<std::int32_t>(p, random);
    case SampleType::Float32: return fillRandom<float>(p, random);
    case SampleType::Float64: return fillRandom<double>(p, random);
  }
}

// Runs both on `start`; expects the same bytes (so NaN payloads, -0 and
// alpha too) and the same error.
void expectSame(const DeepPicture& start, std::int32_t x, std::int32_t y, int threads, const std::string& what) {
  // `slow` starts as a copy of the input, so a pixel the transcription leaves alone still holds
  // its input value. `fast` loses that copy on the next line and has to bring such pixels over
  // itself.
  DeepPicture fast = start, slow = start;
  if (!fast.bytes.empty()) std::memset(fast.bytes.data(), 0xA5, fast.bytes.size());  // every byte must be written
  const std::string fastError = errorOf([&] { deepDarkestPass(start.view(), fast.mutableView(), x, y, {}, {threads}); });
  const std::string slowError = errorOf([&] { reference::deepDarkestPass(start.view(), slow.mutableView(), x, y); });
  ASSERT_EQ(fastError, slowError) << what;
  // After a refusal `fast` still holds the fill pattern and `slow` the input, so comparing their
  // bytes would fail for no reason.
  if (!fastError.empty()) return;
  ASSERT_TRUE(fast.bytes == slow.bytes) << what;
}

// Where `levelChannels` is below `channels`, the last channel is alpha: it does not count towards
// the level but is still compared in the result.
struct Form {
  SampleType type;
  std::int32_t channels, levelChannels;
  Order order;
  bool bottomUp;
  const char* name;
};

// 14 forms, 6 random pictures each and 11 steps give 924 comparisons. Widths and heights run from
// 0 to 39, so empty pictures occur too.
TEST(DeepPass, MatchesTranscriptionForEveryTypeAndLayout) {
  const Form forms[] = {
      {SampleType::UInt8, 1, 1, Order::Interleaved, false, "u8 grey"},
      {SampleType::UInt8, 4, 3, Order::Interleaved, false, "u8 RGBA"},
      {SampleType::UInt16, 3, 3, Order::Interleaved, false, "u16 RGB"},
      {SampleType::UInt16, 2, 1, Order::Interleaved, false, "u16 grey+alpha"},
      {SampleType::UInt16, 4, 3, Order::Planar, false, "u16 RGBA planes"},
      {SampleType::Int16, 1, 1, Order::Interleaved, true, "i16 grey bottom-up"},
      {SampleType::Int16, 3, 3, Order::Planar, true, "i16 RGB planes bottom-up"},
      {SampleType::Int32, 3, 3, Order::Planar, true, "i32 RGB planes bottom-up"},
      {SampleType::Int32, 1, 1, Order::Interleaved, false, "i32 grey"},
      {SampleType::Float32, 1, 1, Order::Interleaved, true, "f32 grey bottom-up"},
      {SampleType::Float32, 3, 3, Order::Interleaved, false, "f32 RGB"},
      {SampleType::Float32, 4, 3, Order::Interleaved, false, "f32 RGBA"},
      {SampleType::Float64, 3, 3, Order::Planar, true, "f64 RGB planes bottom-up"},
      {SampleType::Float64, 1, 1, Order::Interleaved, false, "f64 grey"},
  };
  // The unit steps have a window of length 1, (40, 1) is longer than the widest picture, and (0,
  // 0) must fail alike on both sides.
  const std::pair<std::int32_t, std::int32_t> steps[] = {
      {2, 4}, {0, 3}, {4, -4}, {5, 3}, {1, 0}, {0, -1}, {-1, 1}, {-7, 2}, {2, -13}, {40, 1}, {0, 0}};
  // The seed is fixed, so a failure repeats. Sizes, contents and thread counts all come from this
  // one sequence: a form or step added in the middle changes the cases after it.
  std::mt19937 random(13);
  for (const Form& form : forms) {
    for (int round = 0; round < 6; ++round) {
      const std::int32_t w = static_cast<std::int32_t>(random() % 40), h = static_cast<std::int32_t>(random() % 40);
      DeepPicture start = makePicture(form.type, w, h, form.channels, form.levelChannels, form.order, form.bottomUp);
      fillRandom(start, random);
      for (auto [x, y] : steps) {
        const std::string what = std::string(form.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 " step " + std::to_string(x) + "," + std::to_string(y);
        expectSame(start, x, y, 1 + static_cast<int>(random() % 4), what);
        // A fatal assertion in expectSame leaves only that helper, so the loops have to stop
        // themselves.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The bytes of sample (x, y, c) wherever the layout puts it.
std::vector<unsigned char> sampleAt(const DeepPicture& p, std::int32_t x, std::int32_t y, std::int32_t c) {
  const SampleLayout& l = p.layout;
  const std::size_t bytes = sampleBytes(l.type);
  const std::ptrdiff_t i = p.originSample + x * l.pixelStride + y * l.rowStride + c * l.planeStride;
  const unsigned char* at = p.bytes.data() + i * static_cast<std::ptrdiff_t>(bytes);
  return {at, at + bytes};
}

// A result at strides other than the source's (a numpy view read where it
// lies, its result C-ordered) holds the pixels of a same-layout result.
TEST(DeepPass, ResultAtStridesOfItsOwnHoldsTheSamePixels) {
  const Form forms[] = {
      {SampleType::UInt16, 3, 3, Order::Planar, true, "u16 RGB planes bottom-up"},
      {SampleType::Float32, 4, 3, Order::Interleaved, true, "f32 RGBA bottom-up"},
      {SampleType::Int32, 1, 1, Order::Interleaved, true, "i32 grey bottom-up"},
      {SampleType::UInt8, 2, 1, Order::Planar, false, "u8 grey+alpha planes"},
  };
  std::mt19937 random(29);
  for (const Form& form : forms) {
    DeepPicture start = makePicture(form.type, 31, 23, form.channels, form.levelChannels, form.order, form.bottomUp);
    fillRandom(start, random);
    for (const Order order : {Order::Interleaved, Order::Planar}) {
      for (const bool bottomUp : {false, true}) {
        DeepPicture other = makePicture(form.type, 31, 23, form.channels, form.levelChannels, order, bottomUp);
        other.layout.scale = start.layout.scale, other.layout.zero = start.layout.zero;
        DeepPicture same = start;
        for (auto [x, y] : {std::pair{5, 3}, std::pair{-7, 2}, std::pair{0, 4}}) {
          deepDarkestPass(start.view(), same.mutableView(), x, y, {});
          deepDarkestPass(start.view(), other.mutableView(), x, y, {});
          for (std::int32_t py = 0; py < 23; ++py) {
            for (std::int32_t px = 0; px < 31; ++px) {
              for (std::int32_t c = 0; c < form.channels; ++c) {
                ASSERT_EQ(sampleAt(other, px, py, c), sampleAt(same, px, py, c))
                    << form.name << " step " << x << "," << y << " at " << px << "," << py << "," << c;
              }
            }
          }
        }
      }
    }
  }
  DeepPicture start = makePicture(SampleType::UInt16, 9, 9, 3, 3, Order::Interleaved, false);
  DeepPicture grey = makePicture(SampleType::UInt16, 9, 9, 1, 1, Order::Interleaved, false);
  EXPECT_EQ(errorOf([&] { deepDarkestPass(start.view(), grey.mutableView(), 2, 2, {}); }),
            "unexpected: deepDarkestPass: the result is another picture");
}

// FITS scaling: a negative BSCALE reverses the order of the stored values,
// and BZERO shifts every channel alike.
TEST(DeepPass, PhysicalValuesDecideTheOrder) {
  std::mt19937 random(7);
  for (double scale : {-1.0, -0.5, 2.0}) {
    DeepPicture start = makePicture(SampleType::Int16, 31, 23, 3, 3, Order::Planar, true);
    fillRandom(start, random);
    // The physical value is zero + scale * stored. At scale -1 and zero 32768, the stored 32767
    // becomes 1 and the stored -32768 becomes 65536, so the highest stored value is the darkest.
    start.layout.scale = scale;
    start.layout.zero = 32768;
    for (auto [x, y] : {std::pair{5, 3}, std::pair{-2, 4}}) expectSame(start, x, y, 2, "scale " + std::to_string(scale));
    DeepPicture grey = makePicture(SampleType::Float32, 19, 17, 1, 1, Order::Interleaved, false);
    fillRandom(grey, random);
    grey.layout.scale = scale;
    expectSame(grey, 3, 3, 1, "grey scale " + std::to_string(scale));
  }
}

// For 8-bit RGB the deep pass gives exactly what the BMP engine gives on
// the same pixels.
TEST(DeepPass, EightBitRgbEqualsTheBmpEngine) {
  std::mt19937 random(99);
  // Four of the six colours have level 255 (10 + 200 + 45, for one), so many windows tie and both
  // engines must choose the same sample.
  const ColourWord palette[] = {testing::rgb(255, 0, 0), testing::rgb(0, 0, 255), testing::rgb(85, 85, 85),
                                testing::rgb(10, 200, 45), testing::rgb(0, 0, 0), testing::rgb(255, 255, 255)};
  for (auto [w, h, x, y] : {std::tuple{150, 97, 5, 3}, std::tuple{64, 70, 2, 4}, std::tuple{33, 90, -4, 4},
                            std::tuple{80, 12, 1, 0}, std::tuple{41, 41, 0, -1}}) {
    testing::MemoryPicture bmp(w, h);
    DeepPicture deep = makePicture(SampleType::UInt8, w, h, 3, 3, Order::Interleaved, false);
    for (std::int32_t py = 0; py < h; ++py) {
      for (std::int32_t px = 0; px < w; ++px) {
        const ColourWord c = palette[random() % 6];
        bmp.at(px, py) = c;
        unsigned char* s = deep.bytes.data() + (static_cast<std::size_t>(py) * w + px) * 3;
        // Red is the low byte of a colour word; the comparison below packs the samples again in
        // the same order.
        s[0] = c & 0xFF, s[1] = (c >> 8) & 0xFF, s[2] = (c >> 16) & 0xFF;
      }
    }
    PlanesRef planes = testing::TwinPlanes::shared().engine.ref();
    // Fills the planes that darkestPass reads, so it has to run first for each picture. The planes
    // are shared, and darkestPass changes `bmp` in place, while the deep pass reads one buffer and
    // writes another.
    samplingPass(bmp, w, h, planes, {});
    darkestPass(bmp, x, y, w, h, planes, {});
    DeepPicture result = deep;
    deepDarkestPass(deep.view(), result.mutableView(), x, y, {});
    for (std::int32_t py = 0; py < h; ++py) {
      for (std::int32_t px = 0; px < w; ++px) {
        const unsigned char* s = result.bytes.data() + (static_cast<std::size_t>(py) * w + px) * 3;
        ASSERT_EQ(bmp.at(px, py), testing::rgb(s[0], s[1], s[2])) << w << "x" << h << " at " << px << "," << py;
      }
    }
  }
}

TEST(DeepPass, RefusesWhatItCannotDo) {
  DeepPicture start = makePicture(SampleType::UInt16, 9, 9, 3, 3, Order::Interleaved, false);
  DeepPicture result = start;
  std::memset(result.bytes.data(), 0x5A, result.bytes.size());
  const std::vector<unsigned char> before = result.bytes;
  EXPECT_EQ(errorOf([&] { deepDarkestPass(start.view(), result.mutableView(), 0, 0, {}); }),
            "EInvalidOp: Opération en virgule flottante incorrecte");
  EXPECT_TRUE(result.bytes == before);  // nothing written
}

// The 7000 x 5000 limit is the planes', which the deep pass does not use:
// wider or taller pictures are filtered as the transcription does (the
// codecs refuse them from the header, tests/platform/deep_codecs_test.cpp).
TEST(DeepPass, NoLimitOfItsOwn) {
  std::mt19937 random(7001);
  DeepPicture wide = makePicture(SampleType::UInt16, 7001, 6, 3, 3, Order::Interleaved, false);
  fillRandom(wide, random);
  expectSame(wide, 2, 2, 3, "7001 x 6");
  DeepPicture tall = makePicture(SampleType::Float32, 5, 5001, 1, 1, Order::Interleaved, true);
  fillRandom(tall, random);
  expectSame(tall, -1, 4, 2, "5 x 5001");
}

// A picture whose rows are all one row, `rgb` (8-bit red, green, blue).
class RepeatedRow final : public PictureSink {
 public:
  RepeatedRow(const std::vector<std::uint8_t>& rgb, std::int32_t heightPx)
      : written(rgb.size() / 3, -1), rgb_(rgb), heightPx_(heightPx) {}
  std::int32_t widthPx() const override { return static_cast<std::int32_t>(rgb_.size() / 3); }
  std::int32_t heightPx() const override { return heightPx_; }
  ColourWord pixel(std::int32_t x, std::int32_t) const override {
    const std::size_t i = static_cast<std::size_t>(x) * 3;
    return rgb_[i] | rgb_[i + 1] << 8 | rgb_[i + 2] << 16;
  }
  // The one row a window 2d + 1 = H tall writes, row d.
  void setPixel(std::int32_t x, std::int32_t y, ColourWord c) override {
    if (y != heightPx_ / 2) throw std::out_of_range("a row the pass does not write");
    written.at(static_cast<std::size_t>(x)) = c;
  }
  std::vector<ColourWord> written;

 private:
  const std::vector<std::uint8_t>& rgb_;
  std::int32_t heightPx_;
};

// Windows of more samples than the colour engine's packed key indexes
// (2d > 8191) write only on pictures over 8192 pixels on each side, which
// the bands take; on one whose rows are alike, the row they write equals
// the deep transcription's on the same 8-bit samples (rows held once,
// row stride 0). The row darkens along x, with ties, so the winner lies
// beyond the first span of samples and equal levels meet across spans.
TEST(DeepPass, WindowsLongerThanTheKeysIndexEqualTheBmpEngine) {
  std::mt19937 random(8192);
  for (auto [stepX, stepY] : {std::pair{8200, 0}, std::pair{-8200, 3}, std::pair{16500, -7}}) {
    const auto d = static_cast<std::int32_t>(sampleWindow(stepX, stepY).half);
    const std::int32_t w = 2 * d + 1 + 150, h = 2 * d + 1;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * 3);
    for (std::int32_t x = 0; x < w; ++x) {
      const int base = 240 - static_cast<int>(std::int64_t{x} * 200 / w) / 8 * 8;
      for (int c = 0; c < 3; ++c) rgb[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint8_t>(base + random() % 2);
    }
    RepeatedRow picture(rgb, h);
    const BandFilter filter(stepX, stepY, w, h, 1);
    std::vector<std::int32_t> colours(filter.planeCells()), levels(filter.planeCells());
    BandScratch scratch;
    filter.run(picture, picture, d, d + 1, colours.data(), levels.data(), scratch);

    SampleLayout layout;
    layout.widthPx = w;
    layout.heightPx = h;
    layout.channels = layout.levelChannels = 3;
    layout.pixelStride = 3;
    layout.rowStride = 0;
    layout.planeStride = 1;
    std::vector<std::uint8_t> result = rgb;
    reference::deepDarkestPass({layout, rgb.data()}, {layout, result.data()}, stepX, stepY);
    for (std::int32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      const ColourWord want = x < d || x >= w - d ? -1 : result[i] | result[i + 1] << 8 | result[i + 2] << 16;
      ASSERT_EQ(picture.written[static_cast<std::size_t>(x)], want) << "x " << x << " along (" << stepX << ", " << stepY << ")";
    }
  }
}

// The one reading of a stored sample as a double (the transcription's and
// the star tools' adapter's): exact at the ends of every type, from any
// address a packed row puts a sample at.
TEST(SampleView, StoredValueIsExactForEveryType) {
  unsigned char bytes[9] = {};
  auto at = [&](auto v, SampleType type) {
    std::memcpy(bytes + 1, &v, sizeof v);  // not aligned
    return storedValue(type, bytes + 1);
  };
  EXPECT_EQ(at(std::uint8_t{255}, SampleType::UInt8), 255.0);
  EXPECT_EQ(at(std::uint16_t{65535}, SampleType::UInt16), 65535.0);
  EXPECT_EQ(at(std::int16_t{-32768}, SampleType::Int16), -32768.0);
  EXPECT_EQ(at(std::int32_t{INT32_MIN}, SampleType::Int32), -2147483648.0);
  EXPECT_EQ(at(std::int32_t{INT32_MAX}, SampleType::Int32), 2147483647.0);
  EXPECT_EQ(at(std::numeric_limits<float>::denorm_min(), SampleType::Float32),
            static_cast<double>(std::numeric_limits<float>::denorm_min()));
  EXPECT_EQ(at(-std::numeric_limits<double>::max(), SampleType::Float64), -std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isnan(at(std::numeric_limits<float>::quiet_NaN(), SampleType::Float32)));
  EXPECT_TRUE(std::signbit(at(-0.0f, SampleType::Float32)));
}

// Every sample of a pixel NaN: it keeps its value; a NaN pixel never
// spreads over a real one.
TEST(DeepPass, NanIsNeverTheDarkest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Five equal rows put row 2 clear of the border. A step of 2 also leaves a border of one column
  // at each side, so x = 0 and x = 6 are not checked.
  DeepPicture start = makePicture(SampleType::Float32, 7, 1 + 4, 1, 1, Order::Interleaved, false);
  float* s = reinterpret_cast<float*>(start.bytes.data());
  // Row 2, step (2, 0) (samples at x - 1 and x): 5, NaN, NaN, 9, NaN, 1, 4.
  const float row[] = {5, nan, nan, 9, nan, 1, 4};
  for (int y = 0; y < 5; ++y) std::memcpy(s + y * 7, row, sizeof row);
  DeepPicture result = start;
  deepDarkestPass(start.view(), result.mutableView(), 2, 0, {});
  const float* r = reinterpret_cast<const float*>(result.bytes.data()) + 2 * 7;
  EXPECT_EQ(r[1], 5);         // NaN and 5: the 5
  EXPECT_TRUE(std::isnan(r[2]));  // both NaN: keeps its own
  // Here the window is NaN, 9 and at x = 4 it is 9, NaN: the real value must win in either order.
  // Comparisons with NaN are false, so a plain running minimum that began with NaN would never let
  // go of it.
  EXPECT_EQ(r[3], 9);
  EXPECT_EQ(r[4], 9);
  EXPECT_EQ(r[5], 1);
}

// Integer pictures with a missing-value mark: scattered marks, patches of
// them wider than any window (pixels and windows of nothing but marks), a
// mark in one colour of a pixel, and a scale that reverses the order, so
// that the mark would be the darkest if it were a value.
TEST(DeepPass, BlankMatchesTranscription) {
  struct BlankForm {
    Form form;
    std::int64_t blank;
    double scale;
  };
  const BlankForm forms[] = {
      {{SampleType::Int16, 1, 1, Order::Interleaved, true, "i16 grey bottom-up"}, -32768, 1},
      {{SampleType::Int16, 3, 3, Order::Planar, true, "i16 RGB planes"}, -32768, 2},
      {{SampleType::UInt8, 1, 1, Order::Interleaved, false, "u8 grey"}, 0, 1},
      {{SampleType::UInt16, 4, 3, Order::Interleaved, false, "u16 RGBA"}, 0, 1},
      {{SampleType::Int32, 1, 1, Order::Interleaved, false, "i32 grey reversed"}, 2147483647, -1},
      {{SampleType::Int32, 3, 3, Order::Planar, true, "i32 RGB planes"}, -2147483648LL, 1},
      {{SampleType::Int16, 1, 1, Order::Interleaved, false, "i16 mark out of range"}, 40000, 1},
  };
  const std::pair<std::int32_t, std::int32_t> steps[] = {{2, 4}, {0, 3}, {4, -4}, {5, 3}, {1, 0}, {-7, 2}, {12, 1}};
  std::mt19937 random(29);
  for (const BlankForm& b : forms) {
    const Form& form = b.form;
    for (int round = 0; round < 6; ++round) {
      const std::int32_t w = 1 + static_cast<std::int32_t>(random() % 40), h = 1 + static_cast<std::int32_t>(random() % 40);
      DeepPicture start = makePicture(form.type, w, h, form.channels, form.levelChannels, form.order, form.bottomUp);
      fillRandom(start, random);
      start.layout.hasBlank = true, start.layout.blank = b.blank, start.layout.scale = b.scale;
      const std::size_t bytes = sampleBytes(form.type), count = start.bytes.size() / bytes;
      const auto mark = [&](std::size_t i) {
        // The mark's low bytes, as this little-endian machine stores it.
        std::memcpy(start.bytes.data() + i * bytes, &b.blank, bytes);
      };
      for (std::size_t i = 0; i < count; ++i) {
        if (random() % 5 == 0) mark(i);
      }
      const std::size_t from = random() % count, len = random() % (count / 3 + 1);
      for (std::size_t i = from; i < std::min(count, from + len); ++i) mark(i);
      for (auto [x, y] : steps) {
        const std::string what = std::string(form.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 " step " + std::to_string(x) + "," + std::to_string(y);
        expectSame(start, x, y, 1 + static_cast<int>(random() % 4), what);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The mark as NaN: never the darkest, and a pixel whose samples are all
// marks keeps its own; a picture without a mark is searched as before.
TEST(DeepPass, BlankIsNeverTheDarkest) {
  constexpr std::int16_t B = -32768;
  DeepPicture start = makePicture(SampleType::Int16, 7, 5, 1, 1, Order::Interleaved, false);
  auto* s = reinterpret_cast<std::int16_t*>(start.bytes.data());
  // Step (2, 0): samples at x - 1 and x.
  const std::int16_t row[] = {5, B, B, 9, B, 1, 4};
  for (int y = 0; y < 5; ++y) std::memcpy(s + y * 7, row, sizeof row);
  start.layout.hasBlank = true, start.layout.blank = B;
  for (const bool banded : {false, true}) {
    DeepPicture result = start;
    if (banded) {
      const DeepRows rows = deepBandInput(2, 0, 7, 5, 2, 3);
      ConstSamples band{start.layout, s + rows.sourceFirstRow * 7};
      band.layout.heightPx = rows.sourceEndRow - rows.sourceFirstRow;
      Samples out = result.mutableView();
      out.layout.heightPx = 1;
      out.origin = reinterpret_cast<std::int16_t*>(out.origin) + 2 * 7;
      deepDarkestRows(band, out, 2, 0, rows, {});
    } else {
      deepDarkestPass(start.view(), result.mutableView(), 2, 0, {});
    }
    const auto* r = reinterpret_cast<const std::int16_t*>(result.bytes.data()) + 2 * 7;
    const std::int16_t want[] = {5, 5, B, 9, 9, 1, 4};
    for (int x = 0; x < 7; ++x) EXPECT_EQ(r[x], want[x]) << "x " << x << (banded ? " banded" : "");
  }
  start.layout.hasBlank = false;  // a plain value: the darkest
  DeepPicture result = start;
  deepDarkestPass(start.view(), result.mutableView(), 2, 0, {});
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(result.bytes.data())[2 * 7 + 1], B);
}

}  // namespace
}  // namespace destreak::filter
