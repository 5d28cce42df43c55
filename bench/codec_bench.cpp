// Loading, saving and bulk pixel access on a full-size 7000 x 5000 picture,
// each set against copying the same bytes in memory, which is the floor any
// of them can reach. Run: codec_bench [--benchmark_filter=...]; the file
// benchmarks use the folder in DESTREAK_BENCH_DIR, by default the folder the
// program lives in (the build folder, on the disk users save to), so that
// the save's flush and rename are timed as a user meets them. The folder is
// printed at the start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "codecs/bitmap.h"
#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"

namespace destreak {
namespace {

constexpr std::int32_t kWidth = 7000, kHeight = 5000;

PixelFormat formatFor(int bits) {
  PixelFormat f;
  f.bitsPerPixel = static_cast<std::uint16_t>(bits);
  if (bits == 8) {
    for (std::uint32_t i = 0; i < 256; ++i) f.palette.push_back(i * 0x010101);
  }
  return f;
}

// A picture with noise in every byte, generated once per format.
const Bitmap& picture(int bits) {
  static std::vector<std::pair<int, Bitmap>> cache;
  for (auto& [b, bitmap] : cache) {
    if (b == bits) return bitmap;
  }
  Bitmap bitmap(kWidth, kHeight, formatFor(bits));
  std::mt19937_64 rng(bits);
  for (std::size_t i = 0; i + 8 <= bitmap.dataBytes(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bitmap.data() + i, &v, 8);
  }
  cache.emplace_back(bits, std::move(bitmap));
  return cache.back().second;
}

std::string& benchFolder() {
  static std::string folder;
  return folder;
}

std::string benchFile(const char* name) { return benchFolder() + "/" + name; }

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CopyBytes(benchmark::State& state) {
  const Bitmap& b = picture(24);
  std::vector<std::uint8_t> to(b.dataBytes(), 1);
  for (auto _ : state) {
    std::memcpy(to.data(), b.data(), b.dataBytes());
    benchmark::ClobberMemory();
  }
  setBytes(state, b.dataBytes());
}

void BM_EncodeToMemory(benchmark::State& state) {
  const Bitmap& b = picture(24);
  std::vector<std::uint8_t> out;
  writeBmp(b, out);  // the vector's pages are touched once, outside the loop
  for (auto _ : state) {
    writeBmp(b, out);
    benchmark::ClobberMemory();
  }
  setBytes(state, b.dataBytes());
}

void BM_DecodeFromMemory(benchmark::State& state) {
  const Bitmap& b = picture(24);
  std::vector<std::uint8_t> file;
  writeBmp(b, file);
  for (auto _ : state) {
    Bitmap loaded = readBmp(file);
    benchmark::DoNotOptimize(loaded.data());
  }
  setBytes(state, b.dataBytes());
}

void BM_SaveFile(benchmark::State& state) {
  const Bitmap& b = picture(24);
  const std::string path = benchFile("destreak_codec_bench_save.bmp");
  for (auto _ : state) saveBmpFile(b, path);
  std::filesystem::remove(path);
  setBytes(state, b.dataBytes());
}

// The system's own floors for saving: the same bytes written to a new file
// with plain write() calls, no temporary file; then closed (raw), or flushed
// with fdatasync first (durable: the disk's own write-and-flush bandwidth).
void writeFileBench(benchmark::State& state, const char* name, bool durable) {
  const Bitmap& b = picture(24);
  std::vector<std::uint8_t> file;
  writeBmp(b, file);
  const std::string path = benchFile(name);
  for (auto _ : state) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t done = 0;
    while (fd >= 0 && done < file.size()) {
      const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != file.size() || (durable && ::fdatasync(fd) != 0)) state.SkipWithError("write failed");
    ::close(fd);
  }
  std::filesystem::remove(path);
  setBytes(state, b.dataBytes());
}

void BM_WriteFileRaw(benchmark::State& state) { writeFileBench(state, "destreak_codec_bench_raw.bmp", false); }
void BM_WriteFileDurable(benchmark::State& state) { writeFileBench(state, "destreak_codec_bench_durable.bmp", true); }

void BM_LoadFile(benchmark::State& state) {
  const Bitmap& b = picture(24);
  const std::string path = benchFile("destreak_codec_bench_load.bmp");
  saveBmpFile(b, path);
  for (auto _ : state) {
    Bitmap loaded = readBmpFile(path);
    benchmark::DoNotOptimize(loaded.data());
  }
  std::filesystem::remove(path);
  setBytes(state, b.dataBytes());
}

// Bulk reads and writes of every pixel, by rows and by columns (neighbouring
// columns in turn, as the filter walks them). Bytes counted are the
// picture's, so the figures compare directly with the copy.
void BM_ReadRows(benchmark::State& state) {
  const Bitmap& b = picture(static_cast<int>(state.range(0)));
  std::vector<std::int32_t> row(kWidth);
  for (auto _ : state) {
    for (std::int32_t y = 0; y < kHeight; ++y) {
      b.readRow(y, 0, kWidth, row.data());
      benchmark::DoNotOptimize(row.data());
    }
  }
  setBytes(state, b.dataBytes());
}

void BM_WriteRows(benchmark::State& state) {
  const Bitmap& source = picture(static_cast<int>(state.range(0)));
  Bitmap b(kWidth, kHeight, source.format());
  std::vector<std::int32_t> row(kWidth);
  source.readRow(kHeight / 2, 0, kWidth, row.data());
  for (auto _ : state) {
    for (std::int32_t y = 0; y < kHeight; ++y) b.writeRow(y, 0, kWidth, row.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, b.dataBytes());
}

void BM_ReadColumns(benchmark::State& state) {
  const Bitmap& b = picture(static_cast<int>(state.range(0)));
  std::vector<std::int32_t> column(kHeight);
  for (auto _ : state) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      b.readColumn(x, 0, kHeight, column.data());
      benchmark::DoNotOptimize(column.data());
    }
  }
  setBytes(state, b.dataBytes());
}

void BM_WriteColumns(benchmark::State& state) {
  const Bitmap& source = picture(static_cast<int>(state.range(0)));
  Bitmap b(kWidth, kHeight, source.format());
  std::vector<std::int32_t> column(kHeight);
  source.readColumn(kWidth / 2, 0, kHeight, column.data());
  for (auto _ : state) {
    for (std::int32_t x = 0; x < kWidth; ++x) b.writeColumn(x, 0, kHeight, column.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, b.dataBytes());
}

BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileDurable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRows)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteRows)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadColumns)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteColumns)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace destreak

int main(int argc, char** argv) {
  const char* dir = std::getenv("DESTREAK_BENCH_DIR");
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  destreak::benchFolder() = dir ? dir : !ec ? self.parent_path().string() : ".";
  std::printf("codec_bench: files in %s (DESTREAK_BENCH_DIR to change)\n", destreak::benchFolder().c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
