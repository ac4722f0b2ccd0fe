// Process ids as the platform gives them.
#pragma once

#include <sys/types.h>

namespace qw::platform {

// The platform's own process id type, so that code above the layer names
// processes without the system's headers.
using ProcessId = pid_t;

// The id of the running launcher process.
ProcessId current_process_id();

}  // namespace qw::platform
