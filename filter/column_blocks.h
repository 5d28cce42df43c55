// Runs a pass over its columns in blocks, on one or several threads, and
// reports the finished columns to the calling thread strictly in column
// order, so that the progress captions come out as a one-column-at-a-time
// pass would give them however the blocks are scheduled.
#pragma once

#include <cstdint>
#include <functional>

namespace destreak::filter {

struct ColumnBlocks {
  std::int32_t begin = 0, end = 0;  // the columns [begin, end)
  // Inner block edges fall on multiples of this, so that blocks never share
  // a byte of a picture row even at 1 bit per pixel.
  std::int32_t blockWidth = 64;
  int threads = 1;  // at most; fewer when the system starts fewer
};

// work(x0, x1, worker) handles columns [x0, x1); worker is in [0, threads)
// and no two concurrent calls share it; worker 0 is the calling thread.
// done(x0, x1) runs on the calling thread once [begin, x1) is complete. The first exception from either stops
// the remaining blocks (running ones finish) and is rethrown here after every
// worker has stopped.
void runColumnBlocks(const ColumnBlocks& blocks,
                     const std::function<void(std::int32_t, std::int32_t, int)>& work,
                     const std::function<void(std::int32_t, std::int32_t)>& done);

}  // namespace destreak::filter
