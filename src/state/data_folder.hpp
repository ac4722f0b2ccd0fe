// Where the launcher keeps its own files: the data folder and the names in
// it. Resolving creates nothing. No state; callable from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace qw::state {

inline constexpr const char* kDataFolderUnresolvedText = "Не удалось определить папку данных лаунчера";

// <local app data>/Quenwick/Launcher, else under the roaming folder.
Result<std::filesystem::path> launcher_data_dir();
// <data folder>/Cache
Result<std::filesystem::path> launcher_cache_dir();
// The per-file update's folder inside the Cache folder; no other cache file may take its name.
inline constexpr std::string_view kFileCacheFolderName = "files";
// <data folder>/installed.json
Result<std::filesystem::path> installed_state_path();
// <data folder>/settings.json
Result<std::filesystem::path> settings_path();
// <data folder>/logs
Result<std::filesystem::path> logs_dir();

// Gives a path the hidden attribute; every failure is ignored.
void hide_path(const std::filesystem::path& path);

}  // namespace qw::state
