// The per-user folders the launcher keeps its data in.
//
// "Local" stands for the unsynchronised per-user application-data folder,
// "roaming" for the one that may follow the user. On this platform they are
// the XDG data and config homes. Each answers nullopt when it cannot be resolved.
#pragma once

#include <filesystem>
#include <optional>

namespace qw::platform {

// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();

}  // namespace qw::platform
