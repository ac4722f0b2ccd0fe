#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace qw::base {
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

// A task that blocks until the test lets it go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, GrowsWhileEveryThreadIsBusySoNoTaskWaitsBehindBlockedOnes) {
  Gate gate;
  std::promise<void> ran;
  WorkerPool pool(1);
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.wait(); });
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  gate.wait_for_waiting(4);
  EXPECT_GE(pool.thread_count(), 5u);
  gate.open();
}

TEST(WorkerPool, QueuesOnlyPastItsBound) {
  Gate gate;
  std::atomic<int> after = 0;
  {
    WorkerPool pool(1, 2);
    pool.post([&] { gate.wait(); });
    pool.post([&] { gate.wait(); });
    pool.post([&] { ++after; });
    gate.wait_for_waiting(2);
    EXPECT_EQ(pool.thread_count(), 2u);
    EXPECT_EQ(after, 0) << "both threads are held";
    gate.open();
  }
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace qw::base
