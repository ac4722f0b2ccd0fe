// Reading back what the launcher logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qw::testing {

// The messages of <data folder>/logs/launcher.log, without the time and
// version in front of each; empty when there is no log.
std::vector<std::string> logged_messages(const std::filesystem::path& data_dir);

}  // namespace qw::testing
