#include "shell/window/main_loop.hpp"

#include <glib.h>

#include <cassert>
#include <thread>

namespace qw::shell::window {

namespace {

std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// An idle source, not g_main_context_invoke: that one runs the work on the
// calling thread whenever no thread is iterating the loop at that moment.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
}

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

void assert_main_thread() { assert(main_thread_id == std::this_thread::get_id()); }

}  // namespace qw::shell::window
