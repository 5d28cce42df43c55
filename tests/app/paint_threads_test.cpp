// The paint threads the window program keeps from its start.
#include "app/paint_threads.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

TEST(PaintThreads, StartsNoMoreThanThePoolRunsAndKeepsThemWorking) {
  // As on a two-CPU machine, where the pool runs two threads at once.
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(2);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(destreak::reservePaintThreads(4), 2);
  // A third task would have waited in the queue until the start wait
  // (two seconds) ran out, at every start of the program.
  EXPECT_LT(clock.elapsed(), 2000) << "waited for a thread the pool never starts";
  EXPECT_EQ(pool->maxThreadCount(), 2);

  // Later work runs on the threads kept (once the reserving tasks have let
  // them go), two at once.
  QSemaphore ran, hold;
  for (int task = 0; task < 2; ++task) {
    pool->start([&] {
      ran.release();
      hold.acquire();
    });
  }
  EXPECT_TRUE(ran.tryAcquire(2, 10000)) << "a kept thread is still held";
  hold.release(2);
  EXPECT_TRUE(pool->waitForDone(10000));
}

}  // namespace
