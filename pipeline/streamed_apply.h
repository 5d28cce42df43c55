// destreak-cli's Apply over BMP files without the full planes: a picture is
// read, filtered and written in bands of rows that overlap one another. The
// bands whose rows are in are filtered while the rest of the file is read;
// each band is written, by the worker that completes the run of bands
// before it, as soon as it and those before it are done, the disk started
// on every few megabytes; and a file is finished (flushed, put in place)
// while the next one is read and filtered, a few files at most queued,
// whatever the batch's length. The bytes written are
// exactly those that the planes path (applyToPicture) writes, and the save
// is the same atomic, durable AtomicFile.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "codecs/bitmap.h"
#include "filter/progress.h"

namespace destreak {

class StreamedApply {
 public:
  // `threads`: the filter's workers (0: every CPU this process may use).
  explicit StreamedApply(int threads = 0);
  // Waits for every file in flight.
  ~StreamedApply();
  StreamedApply(const StreamedApply&) = delete;
  StreamedApply& operator=(const StreamedApply&) = delete;

  // Whether this path serves the step: not X = Y = 0, whose failure the
  // planes path gives, nor a direction so steep that bands of rows would
  // need about as much memory as the planes.
  static bool serves(std::int32_t stepX, std::int32_t stepY);

  // Reads the BMP file at `path`, filters it along (stepX, stepY) and queues
  // the result for writing at `resultPath` (never over `path` itself).
  // Waits first, when a few files are queued already, for the oldest to be
  // in place. Returns once the picture is read, filtered and written (not
  // yet flushed), by as many workers as have memory for their bands. An uncompressed picture of any
  // size is taken; an RLE one, decoded whole, only as large as the planes.
  // Throws what reading the BMP's headers and rows throws (EPictureTooLarge
  // for an RLE picture larger than the planes), then what `beforeWriting` throws, then
  // EFCreateError as saving would, then std::bad_alloc when not even one
  // worker can have its buffers; the outcome of the write (EWriteError, EFCreateError at
  // the rename) comes through the future, ready once the file is in place.
  // `progress` hears (Darkest, share of the bands done) from the workers,
  // one call at a time.
  std::shared_future<void> submit(const std::string& path, const std::string& resultPath, std::int32_t stepX,
                                  std::int32_t stepY, const filter::ProgressFn& progress,
                                  const std::function<void()>& beforeWriting = {});

  // The same for a BMP picture already held whole, read from `path` (which
  // is not opened again): its rows are copied from `held`, which is no
  // longer needed once this returns. The bytes written are those submit()
  // would write for the file. Throws EFCreateError as saving would, then
  // std::bad_alloc as submit() does.
  std::shared_future<void> submit(const Bitmap& held, const std::string& path, const std::string& resultPath,
                                  std::int32_t stepX, std::int32_t stepY, const filter::ProgressFn& progress);

  // A tentative result: one filtered and written before the caller knows
  // whether it wants it (--auto's likeliest step, while the trials decide),
  // put in place only once kept, and removed unseen once dropped (its work
  // then stops at the next band). Every tentative result must be kept or
  // dropped: the queue behind it waits.
  struct Verdict;
  static std::shared_ptr<Verdict> tentative();
  // submit() of a held picture whose result waits for `verdict`; once it is
  // dropped its future throws an object of no exception class of ours (no
  // message: nothing failed). No progress is reported.
  std::shared_future<void> submitTentative(const Bitmap& held, const std::string& path,
                                           const std::string& resultPath, std::int32_t stepX, std::int32_t stepY,
                                           std::shared_ptr<Verdict> verdict);
  void keep(Verdict& verdict);
  void drop(Verdict& verdict);

  // Returns once no queued result could be the file at `path`, so that a
  // file named after an earlier one's result is read as that result.
  void waitBeforeReading(const std::string& path);
  // Returns once every queued file is in place or has failed.
  void drain();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace destreak
