// Showing a folder in the desktop's file manager (explorer on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::platform {

// The desktop's opener for folders and files on this platform.
inline constexpr std::string_view kFileManagerProgram = "xdg-open";

// Starts the program with the folder's absolute path as its one argument and
// does not wait for it. The path is made absolute so that a folder text that
// begins with "-" can never be read as an option. Fails with the start's text
// (kProgramNotFoundText or the system error text).
Status show_in_file_manager(const std::filesystem::path& folder,
                            const std::string& program = std::string(kFileManagerProgram));

}  // namespace qw::platform
