// The one way the launcher writes its JSON state files.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace qw::state {

// Creates the path's missing parent folders, replaces the file with the bytes
// in one step (a failed write leaves the previous file whole) and hides it.
// Fails with the system error text of the folder creation or the write; the
// hiding cannot fail it.
Status write_hidden_state_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qw::state
