#include "base/clock.hpp"

namespace qw::base {

std::string unix_seconds_string_at(std::chrono::system_clock::time_point moment) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  // Truncation toward zero keeps a moment within the first second before 1970 at 0 too.
  return std::to_string(seconds > 0 ? seconds : 0);
}

std::string unix_seconds_string() { return unix_seconds_string_at(system_now()); }

}  // namespace qw::base
