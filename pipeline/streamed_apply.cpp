#include "pipeline/streamed_apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "filter/band_filter.h"
#include "filter/planes.h"
#include "filter/sample_offsets.h"
#include "platform/atomic_file.h"
#include "codecs/bmp_reader.h"
#include "codecs/bmp_writer.h"
#include "platform/errors.h"
#include "platform/huge_pages.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// Rows per band: a multiple of the darkest kernel's 32-row groups, small
// enough that a worker's band planes stay in the outer caches and that the
// first band is written early, large enough that the rows its searches
// reach beyond it are a small part of what it samples.
std::int32_t bandRowsFor(std::int32_t reach) { return reach <= 8 ? 32 : reach <= 32 ? 64 : 128; }
// Steeper directions than this read so many rows beyond each band that the
// planes path serves them better.
constexpr std::int32_t kMaxRowReach = 128;
// What all workers' rows and planes may take together; fewer workers run
// when a steep direction's bands are larger.
constexpr std::size_t kWorkerBudgetBytes = std::size_t{64} << 20;
// Workers at most: the disk, not the filter, sets the pace, and every
// worker's memory costs its first touch.
constexpr int kMaxWorkers = 8;
// Files queued for committing at most, besides the one being read and
// written: each holds its result's descriptors until its commit, and a
// batch of any length must stay within the descriptor limit. One being
// committed and two waiting keep the disk busy; with a slow flush more
// would only pile up.
constexpr std::size_t kQueuedFiles = 3;
// Bytes written before a flush to disk is started: a flush per band (a
// fraction of a megabyte) costs a system call and a small disk request each,
// and a small picture is better flushed once, by the commit's fsync.
constexpr std::size_t kFlushStartBytes = std::size_t{8} << 20;

// A block of memory kept for the whole run and reused by every file, so
// that it costs its first touch once. A large one is asked for in huge
// pages where the system gives them: a fault and a release per 2 MB, not
// per 4 KB. Its bytes are not kept when it grows: the old block goes
// first, so that growing never needs both at once, and a block that cannot
// grow holds nothing.
class ReusedBlock {
 public:
  ReusedBlock() = default;
  ReusedBlock(const ReusedBlock&) = delete;
  ReusedBlock& operator=(const ReusedBlock&) = delete;
  ~ReusedBlock() { std::free(data_); }

  std::uint8_t* reserve(std::size_t bytes) {
    if (bytes <= capacity_) return data_;
    constexpr std::size_t kHuge = std::size_t{1} << 21, kPage = 4096;
    const bool huge = bytes >= 2 * kHuge;
    const std::size_t unit = huge ? kHuge : kPage;
    const std::size_t rounded = (bytes + unit - 1) / unit * unit;
    release();
    auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(unit, rounded));
    if (fresh == nullptr) throw std::bad_alloc();
    if (huge) adviseHugePages(fresh, rounded);
    data_ = fresh;
    capacity_ = rounded;
    return data_;
  }
  void release() noexcept {
    std::free(std::exchange(data_, nullptr));
    capacity_ = 0;
  }
  std::uint8_t* data() const noexcept { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// One band: the stored rows it reads, in which the darkest pass then writes
// its own rows, `size` bytes from `offset`, the part that goes to the file.
struct Band {
  ReusedBlock bytes;
  std::size_t offset = 0, size = 0;
};

// Stored rows [firstFileRow, firstFileRow + rows) of a picture, held in
// `bytes` in the file's own layout: read through the picture's row decoding
// by the sampling pass, written through its row encoding by the darkest
// pass. A row outside them reads -1 and takes no write.
class BandRows final : public filter::PictureSink {
 public:
  BandRows(const Bitmap& format, std::int32_t heightPx, std::uint8_t* bytes, std::int32_t firstFileRow,
           std::int32_t rows)
      : format_(format), heightPx_(heightPx), bytes_(bytes), firstFileRow_(firstFileRow), rows_(rows) {}
  std::int32_t widthPx() const override { return format_.widthPx(); }
  std::int32_t heightPx() const override { return heightPx_; }
  filter::ColourWord pixel(std::int32_t x, std::int32_t y) const override {
    filter::ColourWord c;
    readRow(y, x, 1, &c);
    return c;
  }
  void setPixel(std::int32_t x, std::int32_t y, filter::ColourWord c) override { writeRow(y, x, 1, &c); }
  void readRow(std::int32_t y, std::int32_t x0, std::int32_t n, filter::ColourWord* out) const override {
    format_.decodeRow(row(y), x0, n, out);
  }
  void writeRow(std::int32_t y, std::int32_t x0, std::int32_t n, const filter::ColourWord* in) override {
    format_.encodeRow(row(y), x0, n, in);
  }

 private:
  std::uint8_t* row(std::int32_t y) const {
    if (y < 0 || y >= heightPx_) return nullptr;
    const std::int32_t fileRow = format_.format().topDown ? y : heightPx_ - 1 - y;
    if (fileRow < firstFileRow_ || fileRow >= firstFileRow_ + rows_) return nullptr;
    return bytes_ + format_.strideBytes() * static_cast<std::size_t>(fileRow - firstFileRow_);
  }

  const Bitmap& format_;
  std::int32_t heightPx_;
  std::uint8_t* bytes_;
  std::int32_t firstFileRow_, rows_;
};

// Where a picture's stored rows come from: its open file, read band by band
// as the workers need them, or a picture already held whole (--auto has
// read it to measure its stars), copied from memory.
class StoredRows {
 public:
  virtual ~StoredRows() = default;
  // The rows' format: decodeRow and encodeRow read and write the rows
  // readRows gives; its width is the picture's.
  virtual const Bitmap& rowFormat() const = 0;
  virtual std::int32_t heightPx() const = 0;
  // Stored rows [first, first + count), in file order, into `out`; from any
  // thread.
  virtual void readRows(std::int32_t first, std::int32_t count, std::uint8_t* out) const = 0;
};

class FileRows final : public StoredRows {
 public:
  explicit FileRows(BmpFile&& file) : reader_(std::move(file)) {}
  const Bitmap& rowFormat() const override { return reader_.rowFormat(); }
  std::int32_t heightPx() const override { return reader_.heightPx(); }
  void readRows(std::int32_t first, std::int32_t count, std::uint8_t* out) const override {
    reader_.readRows(first, count, out);
  }

 private:
  BmpFileReader reader_;
};

class HeldRows final : public StoredRows {
 public:
  explicit HeldRows(const Bitmap& picture) : picture_(picture) {}
  const Bitmap& rowFormat() const override { return picture_; }
  std::int32_t heightPx() const override { return picture_.heightPx(); }
  void readRows(std::int32_t first, std::int32_t count, std::uint8_t* out) const override {
    const std::size_t stride = picture_.strideBytes();
    std::memcpy(out, picture_.data() + stride * static_cast<std::size_t>(first), stride * static_cast<std::size_t>(count));
  }

 private:
  const Bitmap& picture_;
};

// A band and the index of the rows it is to hold.
struct Work {
  Band* band = nullptr;
  std::int32_t index = 0;
};

// What a dropped tentative result's future holds: no failure of the
// user's, so no message.
struct Dropped {};

// One file's result on its way to the disk.
struct Job {
  std::string resultPath;
  struct stat resultBefore {};  // what the result's name named when queued
  bool resultExisted = false;
  std::unique_ptr<AtomicFile> file;
  std::int32_t bandCount = 0;
  std::vector<Band*> delivered;  // by band index, until written
  std::int32_t nextWrite = 0;    // the band the file takes next
  bool writing = false;          // a worker is writing the bands in order
  std::size_t unflushedBytes = 0;  // written since the last flush was started
  std::exception_ptr error;      // the first failure; the rest is skipped
  std::promise<void> done;
  // Bands a worker gave up for want of memory, with their index, for
  // another worker to fill. Room for one per worker is made before they
  // start: one short of memory could not make it.
  std::vector<Work> orphaned;
  // A tentative result's: committed only once kept (StreamedApply::Verdict).
  std::shared_ptr<StreamedApply::Verdict> verdict;
};

// A worker's two band planes and tiles, reused by every band of every file.
struct Worker {
  ReusedBlock planes;
  filter::BandScratch scratch;
};

}  // namespace

// Guarded by Shared::mutex. `job` is the result in the making, for drop()
// to stop.
struct StreamedApply::Verdict {
  enum class State { Pending, Kept, Dropped } state = State::Pending;
  std::weak_ptr<Job> job;
};

// Each wait has its own condition, notified only by the event it waits for:
// a band set free wakes one worker, a finished commit the callers waiting
// for the queue, so that no event wakes every thread.
struct StreamedApply::Shared {
  int threads = 1;
  std::mutex mutex;
  std::condition_variable bandFree;    // a free band or an orphaned one
  std::condition_variable toCommit;    // a job for the committer, or stopping
  std::condition_variable committed;   // a job left the commit queue
  bool stopping = false;
  std::deque<std::shared_ptr<Job>> committing;
  std::vector<std::unique_ptr<Band>> bands;
  std::vector<Band*> freeBands;
  // Bands that could not have their memory for the current file; they hold
  // none, and get another chance with the next file.
  std::vector<Band*> parkedBands;
  std::vector<std::unique_ptr<Worker>> workers;
  std::thread committer;

  // Whether `band` holds `bytes`; when it cannot have them it is parked.
  bool reserveOrPark(Band* band, std::size_t bytes) {
    try {
      band->bytes.reserve(bytes);
      return true;
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex);
      parkedBands.push_back(band);
      return false;
    }
  }
  // A free band holding at least `bytes`, or nullptr when it cannot have
  // them.
  Band* tryTakeBand(std::size_t bytes) {
    Band* band = nullptr;
    {
      std::unique_lock lock(mutex);
      bandFree.wait(lock, [&] { return !freeBands.empty(); });
      band = freeBands.back();
      freeBands.pop_back();
    }
    return reserveOrPark(band, bytes) ? band : nullptr;
  }
  // A worker's next band: one given up by another worker, else `first` or a
  // free band holding `bytes`, with the next index. The bands the workers
  // were given before they started hold enough and never leave
  // circulation, so one is always on its way back.
  Work takeWork(Job& job, std::size_t bytes, Band* first, std::atomic<std::int32_t>& nextIndex) {
    for (;;) {
      Band* band = std::exchange(first, nullptr);
      {
        std::unique_lock lock(mutex);
        if (band == nullptr) bandFree.wait(lock, [&] { return !freeBands.empty() || !job.orphaned.empty(); });
        if (!job.orphaned.empty()) {
          if (band != nullptr) freeBand(band);
          const Work work = job.orphaned.back();
          job.orphaned.pop_back();
          return work;
        }
        if (band == nullptr) {
          band = freeBands.back();
          freeBands.pop_back();
        }
      }
      if (reserveOrPark(band, bytes)) return {band, nextIndex.fetch_add(1)};
    }
  }
  // With the mutex held.
  void freeBand(Band* band) {
    freeBands.push_back(band);
    bandFree.notify_one();
  }
  void orphan(Job& job, Work work) {
    {
      std::lock_guard lock(mutex);
      job.orphaned.push_back(work);
    }
    // Rare: every worker looks, whichever is free takes it.
    bandFree.notify_all();
  }
  void giveBack(Band* band) {
    std::lock_guard lock(mutex);
    freeBand(band);
  }
  // Hands band `index` to the file. The worker that delivers the band the
  // file takes next writes it, and every band after it that is in already,
  // in order: the file is written by whichever thread makes it writable,
  // with no thread woken to do it. Writes to one file are serialised by
  // the file system anyway (ext4 takes the file's lock for each write), so
  // one writer at a time loses nothing.
  void deliver(Job& job, std::int32_t index, Band* band) {
    std::unique_lock lock(mutex);
    if (job.error) {
      freeBand(band);
      return;
    }
    job.delivered[static_cast<std::size_t>(index)] = band;
    if (job.writing || index != job.nextWrite) return;
    job.writing = true;
    while (!job.error && job.nextWrite < job.bandCount) {
      Band* next = std::exchange(job.delivered[static_cast<std::size_t>(job.nextWrite)], nullptr);
      if (next == nullptr) break;
      lock.unlock();
      std::exception_ptr error;
      try {
        job.file->write(next->bytes.data() + next->offset, next->size);
        job.unflushedBytes += next->size;
        if (job.unflushedBytes >= kFlushStartBytes) {
          job.file->startFlush();
          job.unflushedBytes = 0;
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      ++job.nextWrite;
      freeBand(next);
      if (error) failLocked(job, std::move(error));
    }
    job.writing = false;
  }
  // With the mutex held: the first failure is kept, and the bands waiting
  // to be written go back to the pool.
  void failLocked(Job& job, std::exception_ptr error) {
    if (!job.error) job.error = std::move(error);
    for (Band*& b : job.delivered) {
      if (b != nullptr) freeBand(std::exchange(b, nullptr));
    }
  }
  void fail(Job& job, std::exception_ptr error) {
    std::lock_guard lock(mutex);
    failLocked(job, std::move(error));
  }
  // Puts a job whose bands are all written (or that failed) on its way: the
  // committer flushes and renames it while the next file is read.
  void finish(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex);
    if (job->error || job->nextWrite != job->bandCount) {
      const std::exception_ptr error = job->error;
      lock.unlock();
      job->file.reset();  // removes the temporary file
      job->done.set_exception(error);
      return;
    }
    committing.push_back(job);
    toCommit.notify_one();
  }

  void commitLoop();
  // Room in the queue for one more file.
  void awaitRoom();
  // Filters `picture` (read from `path`) in bands and queues its result;
  // with `verdict`, a tentative one.
  std::shared_future<void> filterRows(const StoredRows& picture, const std::string& path,
                                      const std::string& resultPath, std::int32_t stepX, std::int32_t stepY,
                                      const filter::ProgressFn& progress, const std::function<void()>& beforeWriting,
                                      std::shared_ptr<Verdict> verdict = {});
  // The committer may take the job: not tentative, or decided.
  static bool decided(const Job& job) {
    return !job.verdict || job.verdict->state != Verdict::State::Pending;
  }
};

void StreamedApply::Shared::commitLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex);
      toCommit.wait(lock, [&] { return stopping || (!committing.empty() && decided(*committing.front())); });
      if (committing.empty()) return;
      job = committing.front();
      if (job->verdict && job->verdict->state == Verdict::State::Dropped) {
        committing.pop_front();
        lock.unlock();
        job->file.reset();  // removes the temporary file
        job->done.set_exception(std::make_exception_ptr(Dropped{}));
        committed.notify_all();
        continue;
      }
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
    committed.notify_all();
  }
}

StreamedApply::StreamedApply(int threads) : shared_(std::make_unique<Shared>()) {
  Shared& s = *shared_;
  s.threads = std::min(resolveThreads(threads), kMaxWorkers);
  for (int i = 0; i < s.threads; ++i) s.workers.push_back(std::make_unique<Worker>());
  // A band for each worker and a few more, delivered out of order and
  // waiting for the band before them to be written.
  for (int i = 0; i < s.threads + 4; ++i) {
    s.bands.push_back(std::make_unique<Band>());
    s.freeBands.push_back(s.bands.back().get());
  }
  // Parking a band is what a worker short of memory does: it takes none.
  s.parkedBands.reserve(s.bands.size());
  // Started through the pool's starter, which may be refused (a thread
  // limit): then nothing is left running and the caller takes another path.
  s.committer = startWorkerThread([&s] { s.commitLoop(); });
}

StreamedApply::~StreamedApply() {
  {
    // A tentative result never decided is dropped: nothing waits for it.
    std::lock_guard lock(shared_->mutex);
    for (const std::shared_ptr<Job>& job : shared_->committing)
      if (job->verdict && job->verdict->state == Verdict::State::Pending) job->verdict->state = Verdict::State::Dropped;
  }
  shared_->toCommit.notify_one();
  drain();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->toCommit.notify_one();
  shared_->committer.join();
}

bool StreamedApply::serves(std::int32_t stepX, std::int32_t stepY) {
  const std::int32_t reach = filter::BandFilter::rowReach(stepX, stepY);
  if (reach < 0) return false;
  // A window taller than the planes writes nothing on any picture they
  // hold; on a taller one only the bands can filter it at all.
  const filter::SampleWindow window = filter::sampleWindow(stepX, stepY);
  return reach <= kMaxRowReach || 2 * window.half + 1 > filter::kMaxPictureHeight;
}

void StreamedApply::drain() {
  std::unique_lock lock(shared_->mutex);
  shared_->committed.wait(lock, [&] { return shared_->committing.empty(); });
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
  shared_->committed.wait(
      lock, [&] { return std::none_of(shared_->committing.begin(), shared_->committing.end(), names); });
}

void StreamedApply::Shared::awaitRoom() {
  // Waits for a commit when the queue is full, before this file's own
  // descriptors are taken.
  std::unique_lock lock(mutex);
  committed.wait(lock, [&] { return committing.size() < kQueuedFiles; });
  freeBands.insert(freeBands.end(), parkedBands.begin(), parkedBands.end());
  parkedBands.clear();
}

std::shared_future<void> StreamedApply::submit(const std::string& path, const std::string& resultPath,
                                               std::int32_t stepX, std::int32_t stepY,
                                               const filter::ProgressFn& progress,
                                               const std::function<void()>& beforeWriting) {
  waitBeforeReading(path);
  shared_->awaitRoom();
  // Opened once, its rows then read from the same open file. No size limit
  // but the bands' memory (each band's planes are sized for its rows and
  // the picture's width), except for an RLE file: decoded whole before its
  // rows can be had, it is held as the whole-picture path holds it, and
  // refused as that path refuses it, from its headers.
  BmpFile file(path);
  if (file.decodedWhole()) filter::checkFitsPlanes(file.widthPx(), file.heightPx());
  const FileRows picture(std::move(file));
  return shared_->filterRows(picture, path, resultPath, stepX, stepY, progress, beforeWriting);
}

std::shared_future<void> StreamedApply::submit(const Bitmap& held, const std::string& path,
                                               const std::string& resultPath, std::int32_t stepX,
                                               std::int32_t stepY, const filter::ProgressFn& progress) {
  shared_->awaitRoom();
  return shared_->filterRows(HeldRows(held), path, resultPath, stepX, stepY, progress, {});
}

std::shared_ptr<StreamedApply::Verdict> StreamedApply::tentative() { return std::make_shared<Verdict>(); }

std::shared_future<void> StreamedApply::submitTentative(const Bitmap& held, const std::string& path,
                                                        const std::string& resultPath, std::int32_t stepX,
                                                        std::int32_t stepY, std::shared_ptr<Verdict> verdict) {
  shared_->awaitRoom();
  return shared_->filterRows(HeldRows(held), path, resultPath, stepX, stepY, {}, {}, std::move(verdict));
}

void StreamedApply::keep(Verdict& verdict) {
  {
    std::lock_guard lock(shared_->mutex);
    if (verdict.state == Verdict::State::Pending) verdict.state = Verdict::State::Kept;
  }
  shared_->toCommit.notify_one();
}

void StreamedApply::drop(Verdict& verdict) {
  {
    std::lock_guard lock(shared_->mutex);
    verdict.state = Verdict::State::Dropped;
    // Its job, while in the making, stops as a failed one does: the workers
    // at their next band; once written, the committer removes it.
    if (const std::shared_ptr<Job> job = verdict.job.lock())
      if (job->nextWrite != job->bandCount) shared_->failLocked(*job, std::make_exception_ptr(Dropped{}));
  }
  shared_->toCommit.notify_one();
}

std::shared_future<void> StreamedApply::Shared::filterRows(const StoredRows& picture, const std::string& path,
                                                           const std::string& resultPath, std::int32_t stepX,
                                                           std::int32_t stepY, const filter::ProgressFn& progress,
                                                           const std::function<void()>& beforeWriting,
                                                           std::shared_ptr<Verdict> verdict) {
  Shared& s = *this;
  const std::int32_t widthPx = picture.rowFormat().widthPx(), heightPx = picture.heightPx();
  const std::size_t stride = picture.rowFormat().strideBytes();
  const bool topDown = picture.rowFormat().format().topDown;
  // The file written states its sizes in 32 bits, as a bitmap in memory
  // keeps them: a larger pixel array is refused as one would be.
  if (stride != 0 && static_cast<std::uint64_t>(heightPx) > Bitmap::kMaxDataBytes / stride) throwOutOfPictureMemory();

  auto job = std::make_shared<Job>();
  job->resultPath = resultPath;
  job->resultExisted = ::stat(resultPath.c_str(), &job->resultBefore) == 0;
  if (beforeWriting) beforeWriting();
  job->file = std::make_unique<AtomicFile>(resultPath, path);
  try {
    const std::vector<std::uint8_t> prologue = bmpPrologue(picture.rowFormat().format(), widthPx, heightPx);
    job->file->write(prologue.data(), prologue.size());
  } catch (...) {
    job->error = std::current_exception();
  }
  if (verdict) {
    std::lock_guard lock(s.mutex);
    verdict->job = job;
    if (verdict->state == Verdict::State::Dropped && !job->error) job->error = std::make_exception_ptr(Dropped{});
    job->verdict = std::move(verdict);
  }

  const std::int32_t reach = std::max(0, filter::BandFilter::rowReach(stepX, stepY));
  const filter::BandFilter filter(stepX, stepY, widthPx, heightPx, bandRowsFor(reach));
  const std::int32_t bandRows = filter.bandRows();
  job->bandCount = widthPx == 0 || heightPx == 0 ? 0 : (heightPx + bandRows - 1) / bandRows;
  job->delivered.assign(static_cast<std::size_t>(job->bandCount), nullptr);
  std::shared_future<void> outcome = job->done.get_future().share();
  if (job->bandCount == 0 || job->error) {
    s.finish(job);
    return outcome;
  }

  // Each worker reads the stored rows its band needs straight from the file
  // (from the page cache, in parallel), so the picture is never held whole.
  const std::size_t planeCells = filter.planeCells();
  const std::size_t planeBytes = 2 * planeCells * sizeof(std::int32_t);
  // Band `index` is stored rows [index * bandRows, + bandRows), the last
  // one shorter; its picture rows [y0, y1) count from the top.
  auto pictureRows = [&](std::int32_t index) {
    const std::int32_t firstFileRow = index * bandRows, rows = std::min(bandRows, heightPx - firstFileRow);
    const std::int32_t y0 = topDown ? firstFileRow : heightPx - firstFileRow - rows;
    return std::pair{y0, y0 + rows};
  };
  std::int32_t maxInputRows = 0;
  for (std::int32_t index = 0; index < job->bandCount; ++index) {
    const auto [y0, y1] = pictureRows(index);
    maxInputRows = std::max(maxInputRows, filter.endInputRow(y1) - filter.firstInputRow(y0));
  }
  const std::size_t bandBytes = stride * static_cast<std::size_t>(maxInputRows);
  const int workerCount = static_cast<int>(std::clamp<std::size_t>(kWorkerBudgetBytes / (planeBytes + 2 * bandBytes), 1,
                                                               static_cast<std::size_t>(s.threads)));
  // Every worker's planes and first band are had here, before any worker
  // starts, as many workers as the memory allows: a worker that could not
  // have them once started would fail the file that fewer workers finish.
  // Not even one: the file fails as being out of memory.
  std::vector<Band*> firstBands;
  for (int worker = 0; worker < workerCount; ++worker) {
    ReusedBlock& planes = s.workers[static_cast<std::size_t>(worker)]->planes;
    Band* band = nullptr;
    try {
      planes.reserve(planeBytes);
      band = s.tryTakeBand(bandBytes);
    } catch (const std::bad_alloc&) {
      // No planes for this one: those before it share its work.
    }
    if (band == nullptr) {
      // What the workers left out hold from earlier files is freed too.
      for (std::size_t rest = static_cast<std::size_t>(worker); rest < s.workers.size(); ++rest) {
        s.workers[rest]->planes.release();
      }
      break;
    }
    firstBands.push_back(band);
  }
  if (firstBands.empty()) throw std::bad_alloc();
  job->orphaned.reserve(firstBands.size());
  // The bands finish in no set order and sample and search together: the
  // progress is the share of bands done, reported by whichever worker
  // finishes one, one at a time.
  std::atomic<std::int32_t> nextBand{0};
  std::mutex progressMutex;
  std::int32_t bandsDone = 0;
  // Reads and filters one band and delivers it. False when the worker is to
  // stop: the file failed, or, with `mayLeave`, this worker is short of
  // memory and has left the band to the others.
  auto fill = [&](int worker, const Work& work, bool mayLeave) {
    Worker& w = *s.workers[static_cast<std::size_t>(worker)];
    auto* colours = reinterpret_cast<std::int32_t*>(w.planes.data());
    std::int32_t* levels = colours + planeCells;
    Band* band = work.band;
    const std::int32_t firstFileRow = work.index * bandRows;
    const std::int32_t rows = std::min(bandRows, heightPx - firstFileRow);
    const auto [y0, y1] = pictureRows(work.index);
    // The picture rows the band reads, as stored rows. They are all sampled
    // before the darkest pass writes the band's own rows among them, so one
    // buffer serves as both.
    const std::int32_t top = filter.firstInputRow(y0), bottom = filter.endInputRow(y1);
    const std::int32_t firstInput = topDown ? top : heightPx - bottom;
    const std::int32_t inputRows = bottom - top;
    try {
      std::uint8_t* bytes = band->bytes.data();
      picture.readRows(firstInput, inputRows, bytes);
      BandRows rowsHeld(picture.rowFormat(), heightPx, bytes, firstInput, inputRows);
      filter.run(rowsHeld, rowsHeld, y0, y1, colours, levels, w.scratch);
    } catch (const std::bad_alloc&) {
      if (mayLeave) {
        s.orphan(*job, work);
        return false;
      }
      s.giveBack(band);
      s.fail(*job, std::current_exception());
      return false;
    } catch (...) {
      // The band goes back to the pool, or a later file would wait for it
      // for ever; the others stop at their next band.
      s.giveBack(band);
      s.fail(*job, std::current_exception());
      return false;
    }
    band->offset = stride * static_cast<std::size_t>(firstFileRow - firstInput);
    band->size = stride * static_cast<std::size_t>(rows);
    s.deliver(*job, work.index, band);
    if (progress) {
      std::lock_guard lock(progressMutex);
      ++bandsDone;
      try {
        progress(filter::Phase::Darkest, bandsDone * 100 / job->bandCount);
      } catch (const std::bad_alloc&) {
        if (!mayLeave) throw;
        return false;
      }
    }
    return true;
  };
  if (progress) progress(filter::Phase::Darkest, 0);
  try {
    runWorkers(static_cast<int>(firstBands.size()), [&](int worker) {
      Band* first = std::exchange(firstBands[static_cast<std::size_t>(worker)], nullptr);
      for (;;) {
        // A band is taken before its index, so that the lowest band not yet
        // written always has one and the bands delivered after it never
        // wait for it in vain.
        const Work work = s.takeWork(*job, bandBytes, std::exchange(first, nullptr), nextBand);
        bool stop = work.index >= job->bandCount;
        if (!stop) {
          std::lock_guard lock(s.mutex);
          stop = job->error != nullptr;
        }
        if (stop) {
          s.giveBack(work.band);
          return;
        }
        // Short of memory once started (a thread's own, or what the
        // threads' stacks took), a worker leaves its band to the others.
        if (!fill(worker, work, true)) return;
      }
    });
  } catch (...) {
    s.fail(*job, std::current_exception());
  }
  // Bands given up once every other worker had stopped, filled here with
  // their threads' memory back; or, when the file failed, back to the pool.
  for (;;) {
    Work work;
    {
      std::lock_guard lock(s.mutex);
      if (job->orphaned.empty()) break;
      work = job->orphaned.back();
      job->orphaned.pop_back();
      if (job->error) {
        s.freeBand(work.band);
        continue;
      }
    }
    try {
      fill(0, work, false);
    } catch (...) {
      s.fail(*job, std::current_exception());
    }
  }
  // The first bands of workers whose threads did not start.
  for (Band* band : firstBands) {
    if (band != nullptr) s.giveBack(band);
  }
  s.finish(job);
  return outcome;
}

}  // namespace destreak
