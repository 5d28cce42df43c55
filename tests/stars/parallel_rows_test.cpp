#include "stars/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace destreak::stars {
namespace {

// Every item runs exactly once, whatever the thread count, including more
// threads than items and none at all.
TEST(ParallelItems, RunsEachItemOnce) {
  for (const auto& [n, threads] : {std::pair{0, 4}, std::pair{1, 4}, std::pair{3, 8}, std::pair{1000, 7}, std::pair{50, 1}}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
    parallelItems(n, threads, [&](std::int32_t i) { ++runs[static_cast<std::size_t>(i)]; });
    for (int i = 0; i < n; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << n << " items, item " << i;
  }
}

// A failing item stops the others from starting new ones and its error
// reaches the caller.
TEST(ParallelItems, RethrowsTheFirstFailure) {
  std::atomic<int> started{0};
  EXPECT_THROW(parallelItems(100000, 4,
                             [&](std::int32_t i) {
                               ++started;
                               if (i == 10) throw std::runtime_error("item 10");
                             }),
               std::runtime_error);
  EXPECT_LT(started.load(), 100000);
}

}  // namespace
}  // namespace destreak::stars
