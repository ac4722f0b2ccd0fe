#include "base/in_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qw::base {
namespace {

// Bounds every wait here, so work that runs one item after another fails instead of hanging.
constexpr auto kTimeLimit = std::chrono::seconds(20);

TEST(MapInOrder, TakesEveryPositionOnceInOrderWithItsOwnResult) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  // Around a block, the window and several turns of it, one thread and more.
  const std::vector<Case> cases = {
      {0, 4},
      {1, 4},
      {kInOrderBlock - 1, 3},
      {kInOrderBlock + 1, 3},
      {kInOrderWindow - 1, 8},
      {kInOrderWindow, 8},
      {kInOrderWindow + 1, 2},
      {3 * kInOrderWindow + kInOrderBlock / 2, 1},
      {3 * kInOrderWindow + kInOrderBlock / 2, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads));
    std::vector<std::size_t> taken;
    auto run = map_in_order<std::string>(
        c.count, [](std::size_t i) { return "result " + std::to_string(i); },
        [&](std::size_t i, std::string&& result) -> Status {
          EXPECT_EQ(result, "result " + std::to_string(i));
          taken.push_back(i);
          return success();
        },
        c.threads);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(taken.size(), c.count);
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
  }
}

TEST(MapInOrder, RunsTheWorkSideBySide) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  // Positions 0 and kInOrderBlock fall to different threads; each waits for the other to start.
  auto run = map_in_order<bool>(
      2 * kInOrderBlock,
      [&](std::size_t i) {
        if (i % kInOrderBlock != 0) return true;
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        return changed.wait_for(lock, kTimeLimit, [&] { return started == 2; });
      },
      [](std::size_t i, bool&& met) -> Status {
        if (!met) return fail("position " + std::to_string(i) + " waited alone");
        return success();
      },
      2);
  EXPECT_TRUE(run.ok()) << run.error();
}

// No thread is started where one would do all the work, so a short list can
// be scanned where threads cannot be started (a child forked from a process
// with threads).
TEST(MapInOrder, WorksOnTheCallingThreadWhereOneThreadWouldDoItAll) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  const Case cases[] = {{1, 0}, {kInOrderBlock, 8}, {3 * kInOrderWindow, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads));
    const auto caller = std::this_thread::get_id();
    std::size_t elsewhere = 0;
    auto run = map_in_order<bool>(
        c.count, [&](std::size_t) { return std::this_thread::get_id() == caller; },
        [&](std::size_t, bool&& here) -> Status {
          if (!here) ++elsewhere;
          return success();
        },
        c.threads);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(elsewhere, 0u);
  }
}

TEST(MapInOrder, RunsAheadOfTheTakingByAtMostTheWindow) {
  std::atomic<std::size_t> taken = 0;
  std::atomic<std::size_t> furthest_ahead = 0;
  auto run = map_in_order<std::size_t>(
      10 * kInOrderWindow,
      [&](std::size_t i) {
        const std::size_t ahead = i - std::min(i, taken.load());
        std::size_t seen = furthest_ahead.load();
        while (ahead > seen && !furthest_ahead.compare_exchange_weak(seen, ahead)) {
        }
        return i;
      },
      [&](std::size_t i, std::size_t&& result) -> Status {
        if (result != i) return fail("position " + std::to_string(i) + " got the result of " + std::to_string(result));
        taken = i + 1;
        return success();
      },
      8);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_LT(furthest_ahead.load(), kInOrderWindow);
}

TEST(MapInOrder, TheFirstFailedTakeStopsTheRunAndIsItsOutcome) {
  const std::size_t count = 20 * kInOrderWindow;
  const std::size_t failing = kInOrderWindow + 3;
  std::atomic<std::size_t> worked = 0;
  std::size_t last_taken = 0;
  auto run = map_in_order<std::size_t>(
      count,
      [&](std::size_t i) {
        ++worked;
        return i;
      },
      [&](std::size_t i, std::size_t&&) -> Status {
        last_taken = i;
        if (i >= failing) return fail("stopped at " + std::to_string(i));
        return success();
      },
      4);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "stopped at " + std::to_string(failing));
  EXPECT_EQ(last_taken, failing);
  // The work stopped within the window past the failure.
  EXPECT_LE(worked.load(), failing + kInOrderWindow + kInOrderBlock);
}

}  // namespace
}  // namespace qw::base
