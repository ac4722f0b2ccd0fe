/*
 * Blocks SIGINT, SIGTERM and SIGHUP and hands each one to a callback on a detached thread that
 * waits for them with sigwait. end_by_signal restores the default action, unblocks the signal in
 * the calling thread and raises it.
 */
#include "platform/termination_signals.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

constexpr std::array kTerminationSignals{SIGINT, SIGTERM, SIGHUP};

sigset_t termination_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kTerminationSignals) sigaddset(&set, number);
  return set;
}

void wait_for_termination_signals(const std::function<void(int)>& on_signal) {
  const sigset_t watched = termination_signal_set();
  while (true) {
    int number = 0;
    // A failed sigwait is ignored and the loop waits again, so the thread never returns.
    if (::sigwait(&watched, &number) == 0) on_signal(number);
  }
}

}  // namespace

std::span<const int> termination_signals() { return kTerminationSignals; }

Status watch_termination_signals(std::function<void(int)> on_signal) {
  static std::atomic<bool> watching{false};
  // The flag stays set even when a later step fails, so any second call is refused.
  if (watching.exchange(true)) return fail("the termination signals are watched already");
  const sigset_t watched = termination_signal_set();
  if (int code = ::pthread_sigmask(SIG_BLOCK, &watched, nullptr); code != 0) return fail(system_error_text(code));
  std::thread(wait_for_termination_signals, std::move(on_signal)).detach();
  return success();
}

void end_by_signal(int signal_number) {
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  // Not reached for a signal whose default is to end the process.
  std::_Exit(128 + signal_number);
}

}  // namespace qw::platform
