#include "commands/streamed_apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "commands/bitmap_view.h"
#include "filter/band_filter.h"
#include "filter/planes.h"
#include "platform/atomic_file.h"
#include "platform/bmp_reader.h"
#include "platform/bmp_writer.h"
#include "platform/huge_pages.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// Rows per band: a multiple of the darkest kernel's 32-row groups, small
// enough that a worker's band planes stay in the outer caches and that the
// first band is written early, large enough that the rows its searches
// reach beyond it are a small part of what it samples.
constexpr std::int32_t kBandRows = 64;
constexpr std::int32_t kTallBandRows = 128;
// Steeper directions than this read so many rows beyond each band that the
// planes path serves them better.
constexpr std::int32_t kMaxRowReach = 128;
// What all workers' band planes may take together; fewer workers run when a
// steep direction's planes are larger.
constexpr std::size_t kBandPlaneBudgetBytes = std::size_t{96} << 20;
// Pixel bytes read at a time: the first bands start after the first step.
constexpr std::size_t kReadStepBytes = std::size_t{4} << 20;

// A block of memory in huge pages where the system gives them, so that
// neither the first touch nor the release at exit costs a fault or a free
// per 4 KB. Kept for the whole run and reused by every file.
class HugeBlock {
 public:
  HugeBlock() = default;
  HugeBlock(const HugeBlock&) = delete;
  HugeBlock& operator=(const HugeBlock&) = delete;
  ~HugeBlock() { std::free(data_); }

  std::uint8_t* reserve(std::size_t bytes) {
    if (bytes <= capacity_) return data_;
    constexpr std::size_t kHuge = std::size_t{1} << 21;
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded));
    if (fresh == nullptr) throw std::bad_alloc();
    adviseHugePages(fresh, rounded);
    std::free(data_);
    data_ = fresh;
    capacity_ = rounded;
    return data_;
  }
  std::uint8_t* data() const noexcept { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// One band of a result in file order, as it will be written.
struct Band {
  HugeBlock bytes;
  std::size_t size = 0;
};

// The rows of picture band [y0, y1) live in `bytes` (file rows firstFileRow
// on): the darkest pass writes them there through the picture's own row
// encoding.
class BandSink final : public filter::PictureSink {
 public:
  BandSink(const Bitmap& picture, std::uint8_t* bytes, std::int32_t firstFileRow, std::int32_t rows)
      : picture_(picture), bytes_(bytes), firstFileRow_(firstFileRow), rows_(rows) {}
  std::int32_t widthPx() const override { return picture_.widthPx(); }
  std::int32_t heightPx() const override { return picture_.heightPx(); }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override {
    filter::ColourWord c;
    readRow(y, x, 1, &c);
    return c;
  }
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord c) override { writeRow(y, x, 1, &c); }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    picture_.decodeRow(row(y), x0, n, out);
  }
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override {
    picture_.encodeRow(row(y), x0, n, in);
  }

 private:
  std::uint8_t* row(std::int32_t y) const {
    if (y < 0 || y >= picture_.heightPx()) return nullptr;
    const std::int32_t fileRow = picture_.format().topDown ? y : picture_.heightPx() - 1 - y;
    if (fileRow < firstFileRow_ || fileRow >= firstFileRow_ + rows_) return nullptr;
    return bytes_ + picture_.strideBytes() * static_cast<std::size_t>(fileRow - firstFileRow_);
  }

  const Bitmap& picture_;
  std::uint8_t* bytes_;
  std::int32_t firstFileRow_, rows_;
};

// One file's result on its way to the disk.
struct Job {
  std::string sourcePath, resultPath;
  struct stat resultBefore {};  // what the result's name named when queued
  bool resultExisted = false;
  std::unique_ptr<AtomicFile> file;
  std::vector<std::uint8_t> prologue;
  std::int32_t bandCount = 0;
  std::vector<Band*> delivered;  // by band index, until written
  std::int32_t nextWrite = -1;   // -1: the prologue is next
  std::exception_ptr error;      // the first failure; the rest is skipped
  std::promise<void> done;
};

struct Worker {
  HugeBlock planes;  // colours, then levels
  filter::BandScratch scratch;
};

}  // namespace

struct StreamedApply::Shared {
  int threads = 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::deque<std::shared_ptr<Job>> writing, committing;
  std::vector<std::unique_ptr<Band>> bands;
  std::vector<Band*> freeBands;
  std::vector<std::unique_ptr<Worker>> workers;
  std::thread writer, committer;

  Band* takeBand() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !freeBands.empty(); });
    Band* band = freeBands.back();
    freeBands.pop_back();
    return band;
  }
  void giveBack(Band* band) {
    {
      std::lock_guard lock(mutex);
      freeBands.push_back(band);
    }
    changed.notify_all();
  }
  void deliver(Job& job, std::int32_t index, Band* band) {
    {
      std::lock_guard lock(mutex);
      if (!job.error) {
        job.delivered[static_cast<std::size_t>(index)] = band;
        band = nullptr;
      }
    }
    if (band != nullptr) giveBack(band);
    changed.notify_all();
  }
  void fail(Job& job, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (!job.error) job.error = std::move(error);
    }
    changed.notify_all();
  }

  void writeLoop();
  void commitLoop();
};

// Writes each job's prologue and then its bands strictly in order, starting
// each one's flush as it goes, and hands finished jobs to the committer, so
// that the next file's bytes reach the disk while this one's flush is
// awaited.
void StreamedApply::Shared::writeLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    Band* band = nullptr;
    bool finished = false;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] {
        if (writing.empty()) return stopping;
        const Job& j = *writing.front();
        return j.error || j.nextWrite < 0 || j.nextWrite == j.bandCount ||
               j.delivered[static_cast<std::size_t>(j.nextWrite)] != nullptr;
      });
      if (writing.empty()) return;
      job = writing.front();
      if (job->error || job->nextWrite == job->bandCount) {
        writing.pop_front();
        finished = true;
        for (Band*& b : job->delivered) {
          if (b != nullptr) freeBands.push_back(std::exchange(b, nullptr));
        }
      } else if (job->nextWrite >= 0) {
        band = std::exchange(job->delivered[static_cast<std::size_t>(job->nextWrite)], nullptr);
      }
    }
    if (finished) {
      changed.notify_all();
      if (job->error) {
        job->file.reset();  // removes the temporary file
        job->done.set_exception(job->error);
      } else {
        {
          std::lock_guard lock(mutex);
          committing.push_back(job);
        }
        changed.notify_all();
      }
      continue;
    }
    try {
      if (band == nullptr) {
        job->file->write(job->prologue.data(), job->prologue.size());
      } else {
        job->file->write(band->bytes.data(), band->size);
        job->file->startFlush();
      }
    } catch (...) {
      fail(*job, std::current_exception());
    }
    {
      std::lock_guard lock(mutex);
      ++job->nextWrite;
      if (band != nullptr) freeBands.push_back(band);
    }
    changed.notify_all();
  }
}

void StreamedApply::Shared::commitLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || !committing.empty(); });
      if (committing.empty()) return;
      job = committing.front();
    }
    try {
      job->file->commit();
      job->file.reset();
      job->done.set_value();
    } catch (...) {
      job->file.reset();
      job->done.set_exception(std::current_exception());
    }
    {
      std::lock_guard lock(mutex);
      committing.pop_front();
    }
    changed.notify_all();
  }
}

StreamedApply::StreamedApply(int threads) : shared_(std::make_unique<Shared>()) {
  Shared& s = *shared_;
  s.threads = resolveThreads(threads);
  for (int i = 0; i < s.threads; ++i) s.workers.push_back(std::make_unique<Worker>());
  // A band for each worker and a few waiting for the writer, which writes
  // into the page cache far faster than the workers fill them.
  for (int i = 0; i < s.threads + 4; ++i) {
    s.bands.push_back(std::make_unique<Band>());
    s.freeBands.push_back(s.bands.back().get());
  }
  s.writer = std::thread([&s] { s.writeLoop(); });
  s.committer = std::thread([&s] { s.commitLoop(); });
}

StreamedApply::~StreamedApply() {
  drain();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  shared_->writer.join();
  shared_->committer.join();
}

bool StreamedApply::serves(std::int32_t stepX, std::int32_t stepY) {
  const std::int32_t reach = filter::BandFilter::rowReach(stepX, stepY);
  return reach >= 0 && reach <= kMaxRowReach;
}

void StreamedApply::drain() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->writing.empty() && shared_->committing.empty(); });
}

void StreamedApply::waitBeforeReading(const std::string& path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::unique_lock lock(shared_->mutex);
  auto names = [&](const std::shared_ptr<Job>& job) {
    // A missing file may be a name a queued result is about to take.
    return !exists || job->resultPath == path ||
           (job->resultExisted && job->resultBefore.st_dev == st.st_dev && job->resultBefore.st_ino == st.st_ino);
  };
  shared_->changed.wait(lock, [&] {
    return std::none_of(shared_->writing.begin(), shared_->writing.end(), names) &&
           std::none_of(shared_->committing.begin(), shared_->committing.end(), names);
  });
}

std::shared_future<void> StreamedApply::submit(const std::string& path, const std::string& resultPath,
                                               std::int32_t stepX, std::int32_t stepY,
                                               const filter::ProgressFn& progress,
                                               const std::function<void()>& beforeWriting) {
  Shared& s = *shared_;
  waitBeforeReading(path);
  // As loading for Apply: a picture too large is refused before its pixel
  // memory is taken.
  const BmpSize claimed = peekBmpFileSize(path);
  filter::checkFitsPlanes(claimed.widthPx, claimed.heightPx);
  BmpFileReader reader(path);
  const Bitmap& picture = reader.bitmap();
  const std::int32_t widthPx = picture.widthPx(), heightPx = picture.heightPx();

  auto job = std::make_shared<Job>();
  job->sourcePath = path;
  job->resultPath = resultPath;
  job->resultExisted = ::stat(resultPath.c_str(), &job->resultBefore) == 0;
  try {
    if (beforeWriting) beforeWriting();
    job->file = std::make_unique<AtomicFile>(resultPath, path);
  } catch (...) {
    // Apply reads the whole picture before it checks or saves: a failed
    // read is what it would report.
    while (!reader.complete()) reader.readMore(kReadStepBytes);
    throw;
  }
  job->prologue = bmpPrologue(picture);

  const std::int32_t reach = filter::BandFilter::rowReach(stepX, stepY);
  const filter::BandFilter filter(stepX, stepY, widthPx, heightPx, reach <= kBandRows / 2 ? kBandRows : kTallBandRows);
  const std::int32_t bandRows = filter.bandRows();
  job->bandCount = picture.empty() ? 0 : (heightPx + bandRows - 1) / bandRows;
  job->delivered.assign(static_cast<std::size_t>(job->bandCount), nullptr);
  std::shared_future<void> outcome = job->done.get_future().share();
  {
    std::lock_guard lock(s.mutex);
    s.writing.push_back(job);
  }
  s.changed.notify_all();
  if (job->bandCount == 0) return outcome;

  // The rest of the file comes in on its own thread; each band waits for the
  // bytes of the rows it reads.
  const std::size_t stride = picture.strideBytes();
  const bool topDown = picture.format().topDown;
  std::mutex readMutex;
  std::condition_variable readChanged;
  std::size_t bytesIn = 0;
  bool readEnded = false;
  std::thread readThread([&] {
    for (;;) {
      std::size_t in = 0;
      bool ended = false;
      try {
        in = reader.readMore(kReadStepBytes);
        ended = reader.complete();
      } catch (...) {
        s.fail(*job, std::current_exception());
        ended = true;
      }
      {
        std::lock_guard lock(readMutex);
        bytesIn = in;
        readEnded = ended;
      }
      readChanged.notify_all();
      if (ended) return;
    }
  });

  const std::size_t planeCells = filter.planeCells();
  const int threads = static_cast<int>(std::clamp<std::size_t>(
      kBandPlaneBudgetBytes / std::max<std::size_t>(1, 2 * planeCells * sizeof(std::int32_t)), 1,
      static_cast<std::size_t>(s.threads)));
  // The bands finish in no set order and sample and search together: the
  // progress is the share of bands done, reported by whichever worker
  // finishes one, one at a time.
  std::atomic<std::int32_t> nextBand{0};
  std::mutex progressMutex;
  std::int32_t bandsDone = 0;
  if (progress) progress(filter::Phase::Darkest, 0);
  const BitmapSource source(picture);
  try {
    runWorkers(threads, [&](int worker) {
      Worker& w = *s.workers[static_cast<std::size_t>(worker)];
      auto* colours = reinterpret_cast<std::int32_t*>(w.planes.reserve(2 * planeCells * sizeof(std::int32_t)));
      std::int32_t* levels = colours + planeCells;
      for (;;) {
        // A band is taken before its index, so that the lowest band not yet
        // written always has one and the writer never waits in vain.
        Band* band = s.takeBand();
        const std::int32_t index = nextBand.fetch_add(1);
        bool stop = index >= job->bandCount;
        if (!stop) {
          std::lock_guard lock(s.mutex);
          stop = job->error != nullptr;
        }
        if (stop) {
          s.giveBack(band);
          return;
        }
        const std::int32_t firstFileRow = index * bandRows;
        const std::int32_t rows = std::min(bandRows, heightPx - firstFileRow);
        const std::int32_t y0 = topDown ? firstFileRow : heightPx - firstFileRow - rows;
        const std::int32_t y1 = y0 + rows;
        // The last file row this band reads, and so the bytes it needs.
        const std::int32_t lastFileRow =
            topDown ? filter.endInputRow(y1) - 1 : heightPx - 1 - filter.firstInputRow(y0);
        const std::size_t needed = stride * static_cast<std::size_t>(std::max(lastFileRow, firstFileRow + rows - 1) + 1);
        bool readable = false;
        {
          std::unique_lock lock(readMutex);
          readChanged.wait(lock, [&] { return bytesIn >= needed || readEnded; });
          readable = bytesIn >= needed;
        }
        if (!readable) {  // the read failed
          s.giveBack(band);
          return;
        }
        band->size = stride * static_cast<std::size_t>(rows);
        std::uint8_t* bytes = band->bytes.reserve(band->size);
        std::memcpy(bytes, picture.data() + stride * static_cast<std::size_t>(firstFileRow), band->size);
        BandSink sink(picture, bytes, firstFileRow, rows);
        filter.run(source, sink, y0, y1, colours, levels, w.scratch);
        s.deliver(*job, index, band);
        if (progress) {
          std::lock_guard lock(progressMutex);
          progress(filter::Phase::Darkest, ++bandsDone * 100 / job->bandCount);
        }
      }
    });
  } catch (...) {
    s.fail(*job, std::current_exception());
  }
  readThread.join();
  return outcome;
}

}  // namespace destreak
