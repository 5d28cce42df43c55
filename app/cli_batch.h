// destreak-cli's standard streams: a closed one is never handed to a file,
// and the exit status says so when the result paths could not be printed.
// (A batch's own inputs and results are guarded by pipeline/batch_results.h.)
#pragma once

namespace destreak::cli {

// Keeps file descriptors 0, 1 and 2 taken: when the program was started
// with one closed, a file it opens would otherwise get that number and its
// output would go into the file. A closed standard output stays one that
// cannot be written (see stdoutFailed()).
void reserveStandardStreams();

// Flushes standard output; true when anything written to it was lost
// (closed, full, an I/O error).
bool stdoutFailed();

}  // namespace destreak::cli
