// A file that appears under its name only once it is complete. The bytes go
// to a temporary file in the target's folder, which is flushed to disk and
// then renamed over the target, so a failure at any point leaves an earlier
// file of that name exactly as it was and no partial file behind.
#pragma once

#include <cstddef>
#include <string>

namespace destreak {

class AtomicFile {
 public:
  // Checks that the target may be written and creates the temporary file.
  // Throws EFCreateError (with `path`) when the folder is missing or may not
  // be written, the target is read-only, a folder or not a regular file, or
  // the name is too long.
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; throws EWriteError when the system cannot take them all
  // (disk full, file-size limit, I/O error), after removing the temporary file.
  void write(const void* bytes, std::size_t count);

  // Flushes the file to disk and puts it in place of the target. Throws
  // EWriteError when flushing or closing fails and EFCreateError when the
  // rename is refused; either way the temporary file is removed.
  void commit();

 private:
  void discard() noexcept;

  std::string path_;        // as given; named in the error message
  std::string targetPath_;  // where the file goes: `path_`, or what its symbolic link names
  std::string tempPath_;
  int fd_ = -1;
};

}  // namespace destreak
