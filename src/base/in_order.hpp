// Work on the positions of a list spread over several threads, each result
// taken back in list order on the calling thread.
//
// For per-item work whose items do not depend on each other (hashing the files
// of a list) but whose outcome does depend on the order they are taken in: a
// count that stops at the first failure in list order, a progress report per
// entry. The work runs ahead of the taking by a bounded window, so memory stays
// the same however long the list is. Nothing here throws; work must not throw.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace qw::base {

// Positions handed to a thread at once: enough work per claim that the
// threads seldom meet at the lock, few enough that a short list still spreads.
inline constexpr std::size_t kInOrderBlock = 16;
// Results computed ahead of the one being taken, at most.
inline constexpr std::size_t kInOrderWindow = 64 * kInOrderBlock;

// The untyped core of map_in_order: `work(position, slot)` runs on worker
// threads and leaves its result in the caller's slot (of `slots`, at least
// min(count, kInOrderWindow)); `take(position, slot)` runs on the calling
// thread for positions 0, 1, ... in order once that position's work is done.
// A slot is not given to new work before its result was taken.
Status run_in_order(std::size_t count, std::size_t threads, const std::function<void(std::size_t, std::size_t)>& work,
                    const std::function<Status(std::size_t, std::size_t)>& take);

// Runs work(position) for every position of 0..count-1 on up to `threads`
// threads (0: one per processor; a list of one block gets one) and
// take(position, result) on the calling thread in position order. Where one
// thread would do all the work, the calling thread does it between the takes
// and no thread is started. work is called from several threads at once, so
// it may only read what it shares. The first failure of take stops the run:
// no later position is taken, work under way ends and its results are dropped,
// and that failure is returned. Returns once no work runs any more.
template <class T>
Status map_in_order(std::size_t count, const std::function<T(std::size_t)>& work,
                    const std::function<Status(std::size_t, T&&)>& take, std::size_t threads = 0) {
  std::vector<std::optional<T>> slots(count < kInOrderWindow ? count : kInOrderWindow);
  return run_in_order(
      count, threads, [&](std::size_t position, std::size_t slot) { slots[slot].emplace(work(position)); },
      [&](std::size_t position, std::size_t slot) {
        T result = std::move(*slots[slot]);
        slots[slot].reset();
        return take(position, std::move(result));
      });
}

}  // namespace qw::base
