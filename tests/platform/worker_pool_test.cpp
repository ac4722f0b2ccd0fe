#include "platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qw::platform {
namespace {

TEST(WorkerPool, RunsTasksSideBySide) {
  WorkerPool pool(2);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int finished = 0;
  // Each task waits for the other to start: only two threads at once let both end.
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return started == 2; });
    ++finished;
    changed.notify_all();
  };
  pool.post(meet);
  pool.post(meet);
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return finished == 2; });
}

TEST(WorkerPool, RunsEveryPostedTaskBeforeItIsGone) {
  std::atomic<int> runs = 0;
  {
    WorkerPool pool(3);
    EXPECT_EQ(pool.thread_count(), 3u);
    for (int i = 0; i < 100; ++i) {
      pool.post([&] { ++runs; });
    }
  }
  EXPECT_EQ(runs, 100);
  WorkerPool per_processor;
  EXPECT_GE(per_processor.thread_count(), 1u);
}

}  // namespace
}  // namespace qw::platform
