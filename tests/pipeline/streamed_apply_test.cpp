// destreak-cli's banded path against the planes path: for every pixel
// format a file can hold and directions short and long, steep and shallow,
// the file it writes has exactly the bytes that the two passes over the
// planes and the ordinary save give. Files go through one StreamedApply in
// a row, as a batch does, so that each is read and filtered while the one
// before is still being written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "commands/bitmap_view.h"
#include "pipeline/streamed_apply.h"
#include "pipeline/whole_bitmap.h"
#include "filter/passes.h"
#include "filter/planes.h"
#include "filter/reference_passes.h"
#include "filter/sample_offsets.h"
#include "codecs/bitmap.h"
#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"
#include "short_of_memory.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;

// A sky as a camera takes it with a mount that drifts: a noisy, slightly
// graded background and stars whose light is spread along the drift
// (each star's total light shared between the positions it passed), so a
// bright star saturates and a faint one stays faint, in colour words.
std::vector<std::int32_t> starField(std::int32_t w, std::int32_t h, double driftX, double driftY,
                                    std::uint32_t seed) {
  std::vector<float> light(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
  };
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const double sky = 12 + 6.0 * y / h + 8 * (next() + next());
      for (int c = 0; c < 3; ++c) light[(static_cast<std::size_t>(y) * w + x) * 3 + c] = float(sky * (0.8 + 0.2 * c));
    }
  }
  const int stars = std::max(4, static_cast<int>(std::int64_t{w} * h / 1500));
  const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(driftX, driftY) * 2)));
  for (int s = 0; s < stars; ++s) {
    const double cx = next() * w, cy = next() * h, sigma = 0.7 + next();
    const double total = (300 + 20000 * std::pow(next(), 4)) * sigma * sigma;
    const double tint[3] = {0.8 + 0.4 * next(), 1.0, 0.8 + 0.4 * next()};
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    for (int k = 0; k <= steps; ++k) {
      const double px = cx + driftX * k / steps, py = cy + driftY * k / steps;
      const double share = total / (steps + 1) / (2 * M_PI * sigma * sigma);
      for (int y = static_cast<int>(py) - reach; y <= static_cast<int>(py) + reach; ++y) {
        for (int x = static_cast<int>(px) - reach; x <= static_cast<int>(px) + reach; ++x) {
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const double v = share * std::exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2 * sigma * sigma));
          for (int c = 0; c < 3; ++c) light[(static_cast<std::size_t>(y) * w + x) * 3 + c] += float(v * tint[c]);
        }
      }
    }
  }
  std::vector<std::int32_t> words(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::int32_t word = 0;
    for (int c = 0; c < 3; ++c) word |= std::min(255, static_cast<int>(light[i * 3 + c])) << (8 * c);
    words[i] = word;
  }
  return words;
}

// The field held in `format` (a palette or masks keep what they can).
Bitmap picture(std::int32_t w, std::int32_t h, const PixelFormat& format, double driftX, double driftY,
               std::uint32_t seed) {
  const std::vector<std::int32_t> words = starField(w, h, driftX, driftY, seed);
  Bitmap bitmap(w, h, format);
  for (std::int32_t y = 0; y < h; ++y) bitmap.writeRow(y, 0, w, words.data() + static_cast<std::size_t>(y) * w);
  return bitmap;
}

std::vector<std::uint8_t> bmpBytes(const Bitmap& bitmap) {
  std::vector<std::uint8_t> bytes;
  writeBmp(bitmap, bytes);
  return bytes;
}

// What the planes path writes: both passes over the planes, then the save.
std::vector<std::uint8_t> planesResult(const Bitmap& source, std::int32_t x, std::int32_t y) {
  static filter::Planes planes;
  Bitmap copy = readBmp(bmpBytes(source));
  BitmapView view(copy);
  filter::samplingPass(view, copy.widthPx(), copy.heightPx(), planes.ref(), {}, {3});
  filter::darkestPass(view, x, y, copy.widthPx(), copy.heightPx(), planes.ref(), {}, {3});
  return bmpBytes(copy);
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

PixelFormat palette(std::uint16_t bits, std::uint32_t entries) {
  PixelFormat f;
  f.bitsPerPixel = bits;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t v = i * 255 / (entries - 1);
    f.palette.push_back(v << 16 | (v * 7 / 8) << 8 | v);
  }
  return f;
}

struct FormatRow {
  const char* name;
  PixelFormat format;
};

void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

std::vector<FormatRow> formats() {
  PixelFormat topDown, core, rgb555, rgb565, rgb32, masked32;
  topDown.topDown = true;
  core.header = HeaderKind::Core;
  rgb555.bitsPerPixel = 16;
  rgb565.bitsPerPixel = 16;
  rgb565.compression = Compression::BitFields;
  rgb565.redMask = 0xF800, rgb565.greenMask = 0x07E0, rgb565.blueMask = 0x001F;
  rgb32.bitsPerPixel = 32;
  masked32 = rgb32;
  masked32.compression = Compression::BitFields;
  masked32.redMask = 0x3FF00000, masked32.greenMask = 0x000FFC00, masked32.blueMask = 0x000003FF;
  PixelFormat duplicates = palette(8, 256);
  for (std::size_t i = 200; i < 256; ++i) duplicates.palette[i] = duplicates.palette[i - 150];
  PixelFormat topDownPalette = palette(8, 256);
  topDownPalette.topDown = true;
  return {{"rgb24", {}},
          {"rgb24_top_down", topDown},
          {"rgb24_core_header", core},
          {"palette8", palette(8, 256)},
          {"palette8_duplicates", duplicates},
          {"palette8_top_down", topDownPalette},
          {"palette4", palette(4, 16)},
          {"palette1", palette(1, 2)},
          {"rgb16_555", rgb555},
          {"rgb16_565_bit_fields", rgb565},
          {"rgb32", rgb32},
          {"rgb32_10_10_10_bit_fields", masked32}};
}

class StreamedApplyTest : public ::testing::TestWithParam<FormatRow> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("streamed_apply_test." + std::to_string(::getpid()) + "." + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct Step {
  std::int32_t x, y;
};

TEST_P(StreamedApplyTest, WritesTheBytesThePlanesPathWrites) {
  // Sizes around the bands (64 and 128 rows), narrower than a kernel block,
  // and smaller than the window; directions from the start-up picture's
  // examples to a long shallow one, a steep one that takes tall bands, the
  // one-pixel windows that shift the picture, and a window longer than the
  // picture, which writes it unchanged.
  const struct {
    std::int32_t w, h;
  } sizes[] = {{203, 157}, {37, 300}, {150, 64}, {5, 3}, {1, 1}};
  const Step steps[] = {{5, 3}, {2, 4}, {0, 3}, {4, -4}, {40, -17}, {-7, -2}, {-3, 60}, {1, 0}, {0, -1}, {-1, 1}, {1000, 0}};

  StreamedApply stream(3);
  struct Expected {
    std::string what, result;
    std::vector<std::uint8_t> bytes;
    std::shared_future<void> done;
  };
  std::vector<Expected> queued;
  std::uint32_t seed = 1;
  for (const auto& size : sizes) {
    const Bitmap source = picture(size.w, size.h, GetParam().format, 5, 3, seed++);
    const std::string in = (dir_ / ("in" + std::to_string(seed) + ".bmp")).string();
    saveBmpFile(source, in);
    for (const Step& step : steps) {
      ASSERT_TRUE(StreamedApply::serves(step.x, step.y));
      const std::string result = in + "." + std::to_string(step.x) + "_" + std::to_string(step.y) + ".bmp";
      queued.push_back({std::to_string(size.w) + " x " + std::to_string(size.h) + " along (" +
                            std::to_string(step.x) + ", " + std::to_string(step.y) + ")",
                        result, planesResult(source, step.x, step.y),
                        stream.submit(in, result, step.x, step.y, {})});
    }
  }
  for (Expected& e : queued) {
    e.done.get();
    EXPECT_EQ(fileBytes(e.result), e.bytes) << e.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedApplyTest, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESTREAK_UNDER_ASAN 1
#endif
#endif

// Workers whose threads start but cannot have memory leave their bands to
// the calling thread: a batch gives the planes' bytes, file after file,
// instead of failing as out of memory.
// --auto's picture, read whole in bands by the pipeline, is the picture the
// codec reads, and filtered from memory it writes what the file would.
TEST_P(StreamedApplyTest, APictureHeldWholeWritesWhatItsFileWrites) {
  const struct {
    std::int32_t w, h;
  } sizes[] = {{203, 157}, {5, 3}};
  const Step steps[] = {{5, 3}, {-3, 60}, {1000, 0}};
  StreamedApply stream(3);
  std::uint32_t seed = 100;
  for (const auto& size : sizes) {
    const Bitmap source = picture(size.w, size.h, GetParam().format, 5, 3, seed++);
    const std::string in = (dir_ / ("held" + std::to_string(seed) + ".bmp")).string();
    saveBmpFile(source, in);
    pipeline::WholeBitmap held = pipeline::WholeBitmap::open(in, 3);
    EXPECT_EQ(bmpBytes(held.bitmap()), bmpBytes(readBmpFile(in))) << size.w << " x " << size.h;
    for (const Step& step : steps) {
      const std::string result = in + "." + std::to_string(step.x) + "_" + std::to_string(step.y) + ".bmp";
      stream.submit(held.bitmap(), in, result, step.x, step.y, {}).get();
      EXPECT_EQ(fileBytes(result), planesResult(source, step.x, step.y))
          << size.w << " x " << size.h << " along (" << step.x << ", " << step.y << ")";
    }
  }
}

// A tentative result goes in place only once kept; dropped (before its
// pass, or after it was written) or never decided, nothing of it is left
// in the folder, and a result queued behind it is written as ever.
TEST_P(StreamedApplyTest, ATentativeResultIsPutInPlaceOnlyOnceKept) {
  const Bitmap source = picture(203, 157, GetParam().format, 5, 3, 7);
  const std::string in = (dir_ / "t.bmp").string();
  saveBmpFile(source, in);
  pipeline::WholeBitmap held = pipeline::WholeBitmap::open(in, 2);
  const std::vector<std::uint8_t> expected = planesResult(source, 5, 3);
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    StreamedApply stream(3);
    const auto kept = StreamedApply::tentative();
    std::shared_future<void> done = stream.submitTentative(held.bitmap(), in, in + ".kept.bmp", 5, 3, kept);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "committed undecided";
    stream.keep(*kept);
    done.get();
    EXPECT_EQ(fileBytes(in + ".kept.bmp"), expected);

    const auto early = StreamedApply::tentative(), late = StreamedApply::tentative();
    stream.drop(*early);
    std::shared_future<void> dropped = stream.submitTentative(held.bitmap(), in, in + ".early.bmp", 5, 3, early);
    std::shared_future<void> written = stream.submitTentative(held.bitmap(), in, in + ".late.bmp", 5, 3, late);
    std::shared_future<void> after = stream.submit(in, in + ".after.bmp", 5, 3, {});
    EXPECT_ANY_THROW(dropped.get());
    stream.drop(*late);
    EXPECT_ANY_THROW(written.get());
    after.get();
    EXPECT_EQ(fileBytes(in + ".after.bmp"), expected);

    stream.submitTentative(held.bitmap(), in, in + ".undecided.bmp", 5, 3, StreamedApply::tentative());
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"t.bmp", "t.bmp.after.bmp", "t.bmp.kept.bmp"}));
}

TEST(StreamedApplyShortOfMemory, WorkersThatCannotHaveMemoryLeaveTheirBandsToTheOthers) {
  if (!testing::canStartShortOfMemory()) GTEST_SKIP() << "needs its own operator new";
  const fs::path dir = fs::temp_directory_path() / ("streamed_apply_short." + std::to_string(::getpid()));
  fs::create_directories(dir);
  StreamedApply stream(4);  // its committer has its memory
  const ScopedThreadStarter shortOfMemory(&testing::startShortOfMemory);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> expected;
  std::vector<std::shared_future<void>> done;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const Bitmap source = picture(640, 480, seed == 2 ? palette(8, 256) : PixelFormat{}, 5, 3, seed);
    const std::string in = (dir / ("in" + std::to_string(seed) + ".bmp")).string();
    saveBmpFile(source, in);
    expected.emplace_back(in + ".out.bmp", planesResult(source, 5, 3));
    done.push_back(stream.submit(in, expected.back().first, 5, 3, {}));
  }
  for (std::size_t i = 0; i < done.size(); ++i) {
    EXPECT_NO_THROW(done[i].get()) << expected[i].first;
    EXPECT_TRUE(fileBytes(expected[i].first) == expected[i].second) << expected[i].first;
  }
  fs::remove_all(dir);
}

// A disk that fills part-way through a file (a file-size limit, in a child
// process so that the limit stays there): the bands are written by
// whichever worker completes them, so the failure is met on a worker. It
// comes through the file's outcome as a write error, leaves the earlier
// result as it was and nothing beside it, and every band comes back to the
// pool: the next file through the same StreamedApply (the limit lifted)
// is written whole, where a band kept back would leave it waiting.
TEST(StreamedApplyWriteFailure, FailsTheFileKeepsTheEarlierResultAndGoesOn) {
  const fs::path dir = fs::temp_directory_path() / ("streamed_apply_fail." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.bmp").string(), out = (dir / "in.out.bmp").string();
  const Bitmap source = picture(640, 480, PixelFormat{}, 5, 3, 11);
  saveBmpFile(source, in);
  std::ofstream(out, std::ios::binary) << "the earlier result";
  const std::vector<std::uint8_t> earlier = fileBytes(out), expected = planesResult(source, 5, 3);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(300);  // a file left waiting for a band ends the child, not the run
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    StreamedApply stream(4);
    const rlimit small{256 * 1024, saved.rlim_max};  // about a quarter of the result
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      stream.submit(in, out, 5, 3, {}).get();
      ::_exit(1);
    } catch (const EWriteError&) {
    } catch (...) {
      ::_exit(2);
    }
    if (fileBytes(out) != earlier) ::_exit(3);
    if (std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != 2) ::_exit(4);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    try {
      stream.submit(in, out, 5, 3, {}).get();
    } catch (...) {
      ::_exit(5);
    }
    ::_exit(fileBytes(out) == expected ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed (SIGALRM: it waited for ever)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written despite the limit, 2: another error, 3: the earlier result "
                                       "changed, 4: a file left beside it, 5: the next file failed, 6: its bytes differ";
  fs::remove_all(dir);
}

// Once at the largest size, on every core: the bands of a 7000 x 5000 field
// give the planes' bytes, and the input file is never touched.
TEST(StreamedApplyFullSize, WritesTheBytesThePlanesPathWrites) {
#if defined(DESTREAK_UNDER_ASAN)
  // The small pictures above check the memory accesses; this one would
  // take most of a minute under the sanitizers for no more coverage.
  GTEST_SKIP() << "full size skipped under AddressSanitizer";
#endif
  const fs::path dir = fs::temp_directory_path() / ("streamed_apply_full." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bitmap source = picture(7000, 5000, PixelFormat{}, 5, 3, 7);
  const std::string in = (dir / "big.bmp").string(), out = (dir / "bigo5_3.bmp").string();
  saveBmpFile(source, in);
  const std::vector<std::uint8_t> before = fileBytes(in);
  {
    StreamedApply stream;
    stream.submit(in, out, 5, 3, {}).get();
  }
  EXPECT_TRUE(fileBytes(out) == planesResult(source, 5, 3));
  EXPECT_TRUE(fileBytes(in) == before);
  fs::remove_all(dir);
}

// What the literal reference writes on a picture wider or taller than its
// planes: it runs on overlapping pieces that fit them, and each pixel is
// taken from a piece in which it lies at least max(d, 1) from the piece's
// cut edges, so that its window, and its colour's place, lie inside the
// piece as they do in the picture.
std::vector<std::uint8_t> referenceResult(const Bitmap& source, std::int32_t stepX, std::int32_t stepY) {
  static filter::Planes planes;
  const std::int32_t w = source.widthPx(), h = source.heightPx();
  const auto margin = static_cast<std::int32_t>(std::max<std::int64_t>(filter::sampleWindow(stepX, stepY).half, 1));
  Bitmap result = readBmp(bmpBytes(source));
  auto pieces = [&](std::int32_t size, std::int32_t limit) {
    std::vector<std::int32_t> starts{0};
    while (starts.back() + limit < size) starts.push_back(starts.back() + limit - 2 * margin);
    return starts;
  };
  for (std::int32_t x0 : pieces(w, filter::kMaxPictureWidth)) {
    for (std::int32_t y0 : pieces(h, filter::kMaxPictureHeight)) {
      const std::int32_t pw = std::min(w - x0, filter::kMaxPictureWidth), ph = std::min(h - y0, filter::kMaxPictureHeight);
      Bitmap piece(pw, ph, source.format());
      std::vector<filter::ColourWord> row(static_cast<std::size_t>(pw));
      for (std::int32_t y = 0; y < ph; ++y) {
        source.readRow(y0 + y, x0, pw, row.data());
        piece.writeRow(y, 0, pw, row.data());
      }
      BitmapView view(piece);
      filter::reference::samplingPass(view, pw, ph, planes.ref(), [](filter::Phase, int) {});
      filter::reference::darkestPass(view, stepX, stepY, pw, ph, planes.ref(), [](filter::Phase, int) {});
      // The piece's own pixels: all but the margins along its cut edges.
      const std::int32_t left = x0 == 0 ? 0 : margin, right = x0 + pw == w ? pw : pw - margin;
      const std::int32_t top = y0 == 0 ? 0 : margin, bottom = y0 + ph == h ? ph : ph - margin;
      for (std::int32_t y = top; y < bottom; ++y) {
        piece.readRow(y, left, right - left, row.data());
        result.writeRow(y0 + y, x0 + left, right - left, row.data());
      }
    }
  }
  return bmpBytes(result);
}

// Past the planes' 7000 x 5000, a wide picture of a few rows and a tall
// narrow one, in bands sized for their width, give what the literal
// reference gives, for steps short and long, steep and shallow.
TEST(StreamedApplyLarge, PicturesPastThePlanesGiveTheReferenceResult) {
  const fs::path dir = fs::temp_directory_path() / ("streamed_apply_large." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const struct {
    std::int32_t w, h;
    PixelFormat format;
  } sizes[] = {{9000, 40, {}}, {30, 9000, palette(8, 256)}};
  const Step steps[] = {{5, 3}, {-7, 2}, {0, 3}, {12, -1}, {-3, 14}, {1, 0}, {-1, -1}, {20, 20}, {-3, 60}};
  StreamedApply stream(3);
  std::uint32_t seed = 40;
  for (const auto& size : sizes) {
    const Bitmap source = picture(size.w, size.h, size.format, 5, 3, seed++);
    const std::string in = (dir / ("in" + std::to_string(seed) + ".bmp")).string();
    saveBmpFile(source, in);
    for (const Step& step : steps) {
      ASSERT_TRUE(StreamedApply::serves(step.x, step.y));
      const std::string out = in + "." + std::to_string(step.x) + "_" + std::to_string(step.y) + ".bmp";
      stream.submit(in, out, step.x, step.y, {}).get();
      EXPECT_TRUE(fileBytes(out) == referenceResult(source, step.x, step.y))
          << size.w << " x " << size.h << " along (" << step.x << ", " << step.y << ")";
    }
  }
  fs::remove_all(dir);
}

TEST(StreamedApplyServes, EveryStepButTheZeroOneAndTheSteepest) {
  EXPECT_FALSE(StreamedApply::serves(0, 0));
  EXPECT_TRUE(StreamedApply::serves(5, 3));
  EXPECT_TRUE(StreamedApply::serves(-2147483647 - 1, 0));  // writes nothing
  EXPECT_FALSE(StreamedApply::serves(3, 400));             // reads 400 rows around each band
}

}  // namespace
}  // namespace destreak
