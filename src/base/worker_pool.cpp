#include "base/worker_pool.hpp"

#include <algorithm>

namespace qw::base {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  max_threads_ = std::max(threads, max_threads);
  std::lock_guard lock(mutex_);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) start_thread();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No thread starts once stopping_ is set, so the list no longer changes.
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every idle thread takes one queued task; a task beyond them gets a new thread.
    if (queue_.size() > idle_ && threads_.size() < max_threads_ && !stopping_) start_thread();
  }
  wake_.notify_one();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::start_thread() {
  threads_.emplace_back([this] { run_tasks(); });
}

void WorkerPool::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, and everything posted has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace qw::base
