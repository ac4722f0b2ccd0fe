// The shared pool of worker threads that long commands run on as detached tasks.
//
// Tasks run in the order they were posted, several at a time (one thread per
// processor by default). The pool keeps no record of a task once it is taken;
// a task reports its own outcome. Destroying the pool runs every task already
// posted, then joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qw::platform {

class WorkerPool {
 public:
  // 0: one thread per processor.
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Callable from any thread, also from a task.
  void post(std::function<void()> task);

  std::size_t thread_count() const { return threads_.size(); }

 private:
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qw::platform
