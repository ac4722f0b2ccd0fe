// A thread with a stack of a chosen size, for work that needs more stack than
// the system gives a thread by default.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace qw::platform {

// Runs the job on a new thread whose stack holds at least `stack_bytes` and
// waits until it has ended. Fails with the system error text when the thread
// cannot be made or started; the job has not run then.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

}  // namespace qw::platform
