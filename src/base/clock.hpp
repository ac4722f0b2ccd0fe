// Wall-clock time. Pure functions take a time point so tests can pick the moment.
#pragma once

#include <chrono>
#include <string>

namespace qw::base {

// The system clock in UTC, at its best precision.
inline std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

// The moment as decimal Unix seconds; "0" before 1970.
std::string unix_seconds_string_at(std::chrono::system_clock::time_point moment);
// The same for now.
std::string unix_seconds_string();

}  // namespace qw::base
