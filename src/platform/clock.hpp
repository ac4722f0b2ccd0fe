// Wall-clock time. Pure functions take a time point so tests can pick the moment.
#pragma once

#include <chrono>

namespace qw::platform {

// The system clock in UTC, at its best precision.
inline std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

}  // namespace qw::platform
