#include "platform/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/system_error.hpp"

namespace qw::platform {
namespace {

constexpr std::array kTerminationSignals{SIGINT, SIGTERM, SIGHUP};

// The write end of the watch's pipe: all a signal handler may touch.
int signal_pipe = -1;

void note_signal(int signal_number) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal_number);
  // A full pipe already holds a signal the watch has not handled yet.
  (void)!::write(signal_pipe, &number, 1);
  errno = saved;
}

void handle_noted_signals(int read_end, const std::function<void(int)>& on_signal) {
  while (true) {
    unsigned char number = 0;
    ssize_t got = ::read(read_end, &number, 1);
    if (got == 1) {
      on_signal(number);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

std::span<const int> termination_signals() { return kTerminationSignals; }

Status watch_termination_signals(std::function<void(int)> on_signal) {
  if (signal_pipe >= 0) return fail("the termination signals are watched already");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_system_error_text());
  // The handler must never wait for the watch.
  if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    std::string text = last_system_error_text();
    ::close(ends[0]);
    ::close(ends[1]);
    return fail(text);
  }
  signal_pipe = ends[1];
  std::thread(handle_noted_signals, ends[0], std::move(on_signal)).detach();

  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kTerminationSignals) {
    if (::sigaction(number, &action, nullptr) != 0) return fail(last_system_error_text());
  }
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
