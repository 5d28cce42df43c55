// What keeps one run from harming its own batch: a result is never written
// over a file the same job names as an input still to read, nor over the
// result of another of its inputs.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace destreak::pipeline {

// Throws EFCreateError (ResultIsPendingInput, naming `result` and the input
// as typed) when `result` names the same file as one of `pendingPaths`, the
// full paths of the inputs not yet read, either by name or as the same file
// through a link; `pendingNames` are the same inputs as typed.
void refusePendingInput(const std::string& result, std::span<const std::string> pendingPaths,
                        std::span<const std::string> pendingNames);

// The result names this call has given out so far, with the input each is
// made from: two inputs may share a result name (a.bmp and a.BMP, or two
// folders' m42.bmp into one --output-dir), and the second result would
// silently replace the first.
class BatchResults {
 public:
  // Takes `result` for the input at `inputPath` (typed as `inputName`), or
  // throws EFCreateError (ResultOfAnotherInput) when another input of this
  // call took it already. The same input named twice may take it again:
  // its result is the same picture.
  void claim(const std::string& result, const std::string& inputPath, const std::string& inputName);

 private:
  struct Claim {
    std::string entry, inputPath, inputName;
  };
  std::vector<Claim> claims_;
};

}  // namespace destreak::pipeline
