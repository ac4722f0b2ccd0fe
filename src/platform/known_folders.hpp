// The per-user folders the launcher keeps its data in, and every folder of
// the account and the system that the protected-folder rule looks at.
//
// "Local" stands for the unsynchronised per-user application-data folder,
// "roaming" for the one that may follow the user. On this platform they are
// the XDG data and config homes. Everything is read afresh at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qw::platform {

// The account's home folder as the password database names it.
std::optional<std::filesystem::path> account_home_folder();

// The home folder the launcher's own files go under: $HOME when it is an
// absolute path (even "/"), else the account's home.
std::optional<std::filesystem::path> home_folder();

// Every folder that programs may take for the home folder: $HOME as it is
// set (made absolute when relative) and the account's home, each once.
std::vector<std::filesystem::path> home_folders();

// $XDG_DATA_HOME when absolute, else <home_folder>/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// $XDG_CONFIG_HOME when absolute, else <home_folder>/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();

// The XDG base folders, each where its variable puts it and, as programs
// that do not read the variable use it, at its default place under every
// home folder: data, config, cache and state, ~/.local/bin, the runtime
// folder ($XDG_RUNTIME_DIR and /run/user/<uid>), and the system's data and
// config folders ($XDG_DATA_DIRS, $XDG_CONFIG_DIRS and their defaults).
// Relative values are ignored, as the XDG rules want.
std::vector<std::filesystem::path> xdg_base_folders();

// The XDG user folders (desktop, documents, downloads, music, pictures,
// public share, templates, videos): as user-dirs.dirs names them (read from
// every config folder, $HOME in it standing for every home folder), and under
// every home folder by the names xdg-user-dirs gives them in English and in
// Russian, whether or not they exist.
std::vector<std::filesystem::path> user_special_folders();

// The absolute folders of $PATH.
std::vector<std::filesystem::path> search_path_folders();

// A path as the system's mount list writes it: blank, tab, line feed and
// backslash as a backslash and three octal digits.
std::string mount_list_text(const std::filesystem::path& path);

// Every mount point this process sees, as the system lists them (no link in
// them); empty when the list cannot be read.
std::vector<std::filesystem::path> mount_points();

}  // namespace qw::platform
