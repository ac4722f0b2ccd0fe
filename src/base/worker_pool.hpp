// The shared pool of worker threads that long commands run on as detached tasks.
//
// A task never waits for a thread behind others: when every thread is busy
// (a fetch held by a silent server, a download) the pool starts one more, up
// to a bound, so a long command answers however many others wait on the
// network. Threads that were started stay for later tasks. Only past the bound
// do tasks queue, and then they run in the order they were posted. The pool
// keeps no record of a task once it is taken; a task reports its own outcome.
// Destroying the pool runs every task already posted, then joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qw::base {

class WorkerPool {
 public:
  // Far more than the commands that can be under way at once.
  static constexpr std::size_t kDefaultMaxThreads = 64;

  // Starts `threads` threads at once (0: one per processor); grows up to
  // max_threads (at least `threads`) while all are busy.
  explicit WorkerPool(std::size_t threads = 0, std::size_t max_threads = kDefaultMaxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Callable from any thread, also from a task.
  void post(std::function<void()> task);

  // The threads started so far.
  std::size_t thread_count() const;

 private:
  void start_thread();  // with mutex_ held
  void run_tasks();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting for a task
  std::size_t max_threads_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qw::base
