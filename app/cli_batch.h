// What keeps one destreak-cli call from harming its own batch: a result is
// never written over a file the same call names as an input still to read,
// and the exit status says so when the result paths could not be printed.
#pragma once

#include <span>
#include <string>

namespace destreak::cli {

// Throws EFCreateError (ResultIsPendingInput, naming `result` and the input
// as typed) when `result` names the same file as one of `pendingPaths`, the
// full paths of the inputs not yet read, either by name or as the same file
// through a link; `pendingNames` are the same inputs as typed.
void refusePendingInput(const std::string& result, std::span<const std::string> pendingPaths,
                        std::span<const std::string> pendingNames);

// Keeps file descriptors 0, 1 and 2 taken: when the program was started
// with one closed, a file it opens would otherwise get that number and its
// output would go into the file. A closed standard output stays one that
// cannot be written (see stdoutFailed()).
void reserveStandardStreams();

// Flushes standard output; true when anything written to it was lost
// (closed, full, an I/O error).
bool stdoutFailed();

}  // namespace destreak::cli
