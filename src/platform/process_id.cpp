/*
 * Gives the running process its own id through getpid.
 */
#include "platform/process_id.hpp"

#include <unistd.h>

namespace qw::platform {

ProcessId current_process_id() { return ::getpid(); }

}  // namespace qw::platform
