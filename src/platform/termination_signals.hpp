// The requests to end that reach the launcher from outside its window: Ctrl+C
// in its terminal (SIGINT), a polite kill (SIGTERM) and the terminal going away
// (SIGHUP). The launcher treats each as its window's close request, then ends
// by that signal, so the shell that started it sees how it ended.
#pragma once

#include <functional>
#include <span>

#include "base/result.hpp"

namespace qw::platform {

// The signal numbers, in the order above.
std::span<const int> termination_signals();

// For a program without a main loop of its own. From now on each of the
// signals runs `on_signal` with its number on a thread of this watch instead
// of ending the process at once. Called before any other thread starts: the
// signals are blocked in the calling thread and so in every thread started
// after it, and only the watch waits for them (a handler could run late, or
// never, while every thread waits in a system call). Programs the launcher
// starts get no signal blocked. Once per process.
Status watch_termination_signals(std::function<void(int)> on_signal);

// Ends the process by the signal, as its default handling would have, once the
// buffered output is written.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace qw::platform
