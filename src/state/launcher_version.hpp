// The launcher's own version, as built.
#pragma once

#include <string_view>

namespace qw::state {

// Written into log lines, device files and requests, and shown on the page.
std::string_view launcher_version();

}  // namespace qw::state
