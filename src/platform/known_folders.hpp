// The per-user folders the launcher keeps its data in.
//
// "Local" stands for the unsynchronised per-user application-data folder,
// "roaming" for the one that may follow the user. On this platform they are
// the XDG data and config homes. Each answers nullopt when it cannot be resolved.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qw::platform {

// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's XDG base folders that resolve: data, config, cache and state,
// each its variable, else its default under $HOME (.local/share, .config,
// .cache, .local/state). Read afresh at every call.
std::vector<std::filesystem::path> xdg_base_folders();

// The user's home folder ($HOME, else the user database), as the desktop
// library gives it; read once per process.
std::optional<std::filesystem::path> home_folder();

// The user's own folders that are set: desktop, documents, download, music,
// pictures, public share, templates and videos, as the desktop library reads
// them from user-dirs.dirs (desktop falls back to ~/Desktop); read once per process.
std::vector<std::filesystem::path> user_special_folders();

}  // namespace qw::platform
