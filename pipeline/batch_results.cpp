#include "pipeline/batch_results.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/errors.h"

namespace destreak::pipeline {

void refusePendingInput(const std::string& result, std::span<const std::string> pendingPaths,
                        std::span<const std::string> pendingNames) {
  struct stat target {};
  const bool exists = ::stat(result.c_str(), &target) == 0;
  for (std::size_t i = 0; i < pendingPaths.size(); ++i) {
    struct stat input {};
    // By name too: an input that does not exist yet would otherwise be read
    // back as this very result.
    const bool same = pendingPaths[i] == result ||
                      (exists && ::stat(pendingPaths[i].c_str(), &input) == 0 &&
                       input.st_dev == target.st_dev && input.st_ino == target.st_ino);
    if (same) throw EFCreateError(Msg::ResultIsPendingInput, {result, pendingNames[i]});
  }
}

namespace {

// The result's folder entry, whatever way its folder was named (a/../b,
// links): the folder exists, the result may not yet.
std::string entryOf(const std::string& result) {
  const std::filesystem::path name(result);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(name.parent_path(), ec);
  return ec ? name.lexically_normal().string() : (folder / name.filename()).string();
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

void BatchResults::claim(const std::string& result, const std::string& inputPath, const std::string& inputName) {
  const std::string entry = entryOf(result);
  for (const Claim& earlier : claims_) {
    // By name: a result still being written is not in its folder yet.
    if (earlier.entry != entry) continue;
    if (sameFile(earlier.inputPath, inputPath)) return;
    throw EFCreateError(Msg::ResultOfAnotherInput, {result, earlier.inputName});
  }
  claims_.push_back({entry, inputPath, inputName});
}

}  // namespace destreak::pipeline
