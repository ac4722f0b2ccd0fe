#include "platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qw::platform {
namespace {

// Bounds every wait here, so a pool that runs tasks one after another fails instead of hanging.
constexpr auto kTimeLimit = std::chrono::seconds(20);

TEST(WorkerPool, RunsTasksSideBySide) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int finished = 0;
  // Each task waits for the other to start: only two threads at once let both end in time.
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    if (changed.wait_for(lock, kTimeLimit, [&] { return started == 2; })) ++finished;
    changed.notify_all();
  };
  {
    // Declared after what the tasks use, so its threads are joined before those are gone.
    WorkerPool pool(2);
    pool.post(meet);
    pool.post(meet);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kTimeLimit, [&] { return finished == 2; }))
        << "started " << started << ", finished " << finished;
  }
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
