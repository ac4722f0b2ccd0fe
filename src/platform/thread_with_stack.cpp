/*
 * Runs a job on a pthread made with the requested stack size and joins it before returning.
 */
#include "platform/thread_with_stack.hpp"

#include <pthread.h>

#include "platform/system_error.hpp"

namespace qw::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return fail(system_error_text(code));
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    (*static_cast<std::function<void()>*>(data))();
    return nullptr;
  };
  // job lives in this frame until the join, so the pointer handed to the thread stays valid. A
  // failed setstacksize skips creation.
  if (code == 0) code = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (code == 0) code = pthread_join(thread, nullptr);
  if (code != 0) return fail(system_error_text(code));
  return success();
}

}  // namespace qw::platform
