/*
 * Worker threads started by the constructor loop in run_tasks, each taking tasks from the front of
 * the shared queue under mutex_. post appends a task and wakes one worker. The destructor sets
 * stopping_ and wakes all workers before joining them.
 */
#include "platform/worker_pool.hpp"

#include <algorithm>

namespace qw::platform {

WorkerPool::WorkerPool(std::size_t threads) {
  // hardware_concurrency may give 0 when it cannot tell, so max keeps at least one thread.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run_tasks(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything posted has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs outside the lock, so post and other workers go on meanwhile, and a task that
    // posts cannot deadlock.
    task();
  }
}

}  // namespace qw::platform
