// Where the running program's own file is.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace qw::platform {

// The full path of the running executable; the system error text when it cannot be told.
Result<std::filesystem::path> running_executable_path();

}  // namespace qw::platform
