// The one way back to the GTK main thread: workers (and the main thread
// itself) post work that runs there on a later turn of the main loop.
#pragma once

#include <functional>

namespace qw::shell::window {

// Any thread. The work runs once on the main thread, never on the caller's;
// work posted after the loop has ended never runs.
void post_to_main(std::function<void()> work);

// Debug builds: stops when called off the main thread (the thread that first
// called mark_main_thread).
void mark_main_thread();
void assert_main_thread();

}  // namespace qw::shell::window
