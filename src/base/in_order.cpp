#include "base/in_order.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/worker_pool.hpp"

namespace qw::base {
namespace {

constexpr std::size_t kRingBlocks = kInOrderWindow / kInOrderBlock;
static_assert(kInOrderWindow % kInOrderBlock == 0, "a block's slots must not wrap around the window");

// What the workers and the taking thread share. Blocks are claimed in order;
// block b may be claimed once block b - kRingBlocks has been taken, so its
// slots and its done flag are free again.
class InOrderRun {
 public:
  InOrderRun(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work)
      : count_(count), blocks_((count + kInOrderBlock - 1) / kInOrderBlock), work_(work) {}

  void work_blocks() {
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock lock(mutex_);
        ++workers_waiting_;
        room_.wait(lock,
                   [&] { return stopping_ || next_block_ >= blocks_ || next_block_ < taken_blocks_ + kRingBlocks; });
        --workers_waiting_;
        if (stopping_ || next_block_ >= blocks_) return;
        block = next_block_++;
      }
      const std::size_t end = std::min(count_, (block + 1) * kInOrderBlock);
      for (std::size_t position = block * kInOrderBlock; position < end; ++position) {
        if (stopped_early_.load(std::memory_order_relaxed)) return;
        work_(position, position % kInOrderWindow);
      }
      std::lock_guard lock(mutex_);
      done_[block % kRingBlocks] = true;
      if (taker_waits_for_ == block) block_done_.notify_one();
    }
  }

  Status take_blocks(const std::function<Status(std::size_t, std::size_t)>& take) {
    for (std::size_t block = 0; block < blocks_; ++block) {
      {
        std::unique_lock lock(mutex_);
        taker_waits_for_ = block;
        block_done_.wait(lock, [&] { return done_[block % kRingBlocks]; });
        taker_waits_for_ = kNoBlock;
        done_[block % kRingBlocks] = false;
      }
      const std::size_t end = std::min(count_, (block + 1) * kInOrderBlock);
      for (std::size_t position = block * kInOrderBlock; position < end; ++position) {
        if (auto taken = take(position, position % kInOrderWindow); !taken) {
          stop();
          return taken;
        }
      }
      std::lock_guard lock(mutex_);
      taken_blocks_ = block + 1;
      if (workers_waiting_ > 0) room_.notify_all();
    }
    return success();
  }

 private:
  static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);

  void stop() {
    stopped_early_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }

  const std::size_t count_;
  const std::size_t blocks_;
  const std::function<void(std::size_t, std::size_t)>& work_;

  std::mutex mutex_;
  std::condition_variable room_;        // workers: a block may be claimed, or the run stops
  std::condition_variable block_done_;  // the taker: the block it waits for is done
  std::size_t next_block_ = 0;
  std::size_t taken_blocks_ = 0;
  std::size_t workers_waiting_ = 0;
  std::size_t taker_waits_for_ = kNoBlock;
  std::array<bool, kRingBlocks> done_{};
  bool stopping_ = false;
  // Read between positions without the lock, so stopped work ends within its block.
  std::atomic<bool> stopped_early_ = false;
};

// One thread's worth of work (a list of one block, or one thread asked for)
// is done on the calling thread: no thread is started for it.
Status run_here(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                const std::function<Status(std::size_t, std::size_t)>& take) {
  for (std::size_t position = 0; position < count; ++position) {
    work(position, position % kInOrderWindow);
    if (auto taken = take(position, position % kInOrderWindow); !taken) return taken;
  }
  return success();
}

}  // namespace

Status run_in_order(std::size_t count, std::size_t threads, const std::function<void(std::size_t, std::size_t)>& work,
                    const std::function<Status(std::size_t, std::size_t)>& take) {
  if (count == 0) return success();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, (count + kInOrderBlock - 1) / kInOrderBlock);
  if (threads == 1) return run_here(count, work, take);
  InOrderRun run(count, work);
  Status outcome = success();
  {
    // Declared after the run it works on: its threads are joined before the run is gone.
    WorkerPool pool(threads, threads);
    for (std::size_t i = 0; i < threads; ++i) pool.post([&run] { run.work_blocks(); });
    outcome = run.take_blocks(take);
  }
  return outcome;
}

}  // namespace qw::base
