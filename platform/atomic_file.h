// A file that appears under its name only once it is complete. The bytes go
// to an unnamed file in the target's folder (O_TMPFILE), which is flushed to
// disk, linked in and renamed over the target, so a failure at any point, or
// a killed process, leaves an earlier file of that name exactly as it was
// and no partial file behind. Where the file system has no unnamed files, a
// hidden temporary file stands in; it is removed on every failure and on
// SIGINT, SIGTERM and SIGHUP (interrupt_cleanup.h). A temporary entry that
// a process could not remove (killed by SIGKILL after naming its file, or
// before, without /proc) names that process, and the next save of the same
// target removes it once that process has ended.
//
// The name is a folder entry, not a path to resolve: a symbolic link of that
// name is replaced by the new file, and never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace destreak {

class InterruptCleanup;

// Whether unnamed files are tried at all (on by default); off, every save
// takes the named stand-in, so that tests can reach it on any file system.
void setUnnamedTemporaryFiles(bool enabled) noexcept;

class AtomicFile {
 public:
  // Checks that the target may be written and creates the temporary file.
  // Throws EFCreateError (with `path`) when the folder is missing or may not
  // be written, the target is read-only, a folder or not a regular file or
  // link, or the name is too long; and EFCreateError with the ResultIsSource
  // message when `path` names the file `sourcePath` names (the same entry, a
  // link to it or another hard link of it), which must never be replaced.
  explicit AtomicFile(const std::string& path, const std::string& sourcePath = {});
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; throws EWriteError when the system cannot take them all
  // (disk full, file-size limit, I/O error), after removing the temporary file.
  void write(const void* bytes, std::size_t count);

  // Rewrites bytes already appended (a header whose offsets are known only
  // at the end, as TIFF's); throws EWriteError as write() does.
  void rewrite(std::uint64_t offset, const void* bytes, std::size_t count);

  // Starts the disk writing the bytes appended since the last call, without
  // waiting for it, so that a caller writing in steps has the flush run
  // alongside its work and commit() finds little left to wait for.
  void startFlush() noexcept;

  // Flushes the file to disk and puts it in place of the target. Throws
  // EWriteError when flushing or closing fails and EFCreateError when the
  // rename is refused; either way the temporary file is removed.
  void commit();

 private:
  void refuseSource() const;
  void openNamedTemporary();
  void linkUnnamed();
  void discard() noexcept;

  std::string path_;        // as given; named in the error message
  std::string sourcePath_;  // the file that must stay intact, or empty
  std::string name_;        // the target's entry in its folder
  std::string tempName_;    // a named temporary's entry, while there is one
  int folderFd_ = -1;
  int fd_ = -1;
  bool unnamed_ = false;    // fd_ is an O_TMPFILE file with no entry yet
  std::uint64_t writtenBytes_ = 0, flushedBytes_ = 0;
  std::unique_ptr<InterruptCleanup> cleanup_;
};

}  // namespace destreak
